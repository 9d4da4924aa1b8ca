#include "security_layout.h"

#include <cstring>

namespace standin {

std::optional<DescriptorView> ViewDescriptor(const void* descriptor) {
  const auto* bytes = static_cast<const BYTE*>(descriptor);
  if (bytes[0] != SECURITY_DESCRIPTOR_REVISION) return std::nullopt;
  DescriptorView view;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  std::memcpy(&control, bytes + 2, sizeof control);
  view.daclPresent = (control & SE_DACL_PRESENT) != 0;
  view.saclPresent = (control & SE_SACL_PRESENT) != 0;
  if ((control & SE_SELF_RELATIVE) != 0) {
    SelfRelativeDescriptor header;
    std::memcpy(&header, bytes, sizeof header);
    if (view.daclPresent && header.Dacl != 0) view.dacl = reinterpret_cast<const ACL*>(bytes + header.Dacl);
    if (view.saclPresent && header.Sacl != 0) view.sacl = reinterpret_cast<const ACL*>(bytes + header.Sacl);
  } else {
    SECURITY_DESCRIPTOR absolute;
    std::memcpy(&absolute, bytes, sizeof absolute);
    if (view.daclPresent) view.dacl = absolute.Dacl;
    if (view.saclPresent) view.sacl = absolute.Sacl;
  }
  return view;
}

std::optional<DWORD> AccessGrantedToEveryone(const DescriptorView& view) {
  if (!view.daclPresent) return DWORD{0};
  if (view.dacl == nullptr) return DWORD{0xFFFFFFFFu};
  ACL header;
  std::memcpy(&header, view.dacl, sizeof header);
  if (header.AclRevision != kAclRevision) return std::nullopt;
  if (header.AclSize < sizeof(ACL) + size_t{header.AceCount} * sizeof(StandinAce)) return std::nullopt;
  const auto* entries = reinterpret_cast<const BYTE*>(view.dacl) + sizeof(ACL);
  DWORD granted = 0;
  for (size_t i = 0; i < header.AceCount; ++i) {
    StandinAce ace;
    std::memcpy(&ace, entries + i * sizeof(StandinAce), sizeof ace);
    if (ace.size != sizeof(StandinAce)) return std::nullopt;
    if (ace.type != kAceAccessAllowed && ace.type != kAceMandatoryLabel) return std::nullopt;
    if (ace.type == kAceAccessAllowed && ace.trustee == kTrusteeEveryone) granted |= ace.mask;
  }
  return granted;
}

}  // namespace standin
