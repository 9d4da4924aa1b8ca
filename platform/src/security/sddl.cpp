// The built-in "advapi32.dll" and its ConvertStringSecurityDescriptorTo-
// SecurityDescriptorA for the SDDL forms the library uses: a DACL of allow
// entries for Everyone with a hex mask, "D:(A;;0x...;;;WD)", and a
// low-integrity no-write-up label, "S:(ML;;NW;;;LW)", each at most once and
// in either order. Labels came with NT 6.0: while the simulated release is
// older, a label fails like any other bad text. Anything else fails with
// ERROR_INVALID_PARAMETER. The result is a self-relative descriptor
// (security_layout.h) freed with LocalFree.
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "primitives/local_memory.h"
#include "security_layout.h"
#include "standin/modules.h"
#include "system/system_settings.h"
#include "win32/advapi32.h"
#include "win32/kernel32.h"

namespace {

using standin::StandinAce;

std::optional<DWORD> ParseHexMask(std::string_view text) {
  if (text.size() < 3 || text.size() > 10 || text.substr(0, 2) != "0x") return std::nullopt;
  DWORD mask = 0;
  for (char c : text.substr(2)) {
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    mask = (mask << 4) | static_cast<DWORD>(digit);
  }
  return mask;
}

bool LabelsKnown() {
  const standin::VersionAnswer version = standin::CurrentSystemSettings().versionEx;
  return version.platformId == VER_PLATFORM_WIN32_NT && version.major >= 6;
}

// One "(type;flags;rights;object;inherited;trustee)" of the given list.
std::optional<StandinAce> ParseAce(char list, std::string_view body) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t end = body.find(';', start);
    fields.push_back(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (fields.size() != 6 || !fields[1].empty() || !fields[3].empty() || !fields[4].empty()) return std::nullopt;
  StandinAce ace{0, 0, sizeof(StandinAce), 0, 0};
  if (list == 'D' && fields[0] == "A" && fields[5] == "WD") {
    const std::optional<DWORD> mask = ParseHexMask(fields[2]);
    if (!mask) return std::nullopt;
    ace.type = standin::kAceAccessAllowed;
    ace.mask = *mask;
    ace.trustee = standin::kTrusteeEveryone;
    return ace;
  }
  if (list == 'S' && fields[0] == "ML" && fields[2] == "NW" && fields[5] == "LW" && LabelsKnown()) {
    ace.type = standin::kAceMandatoryLabel;
    ace.mask = standin::kLabelNoWriteUp;
    ace.trustee = standin::kIntegrityLow;
    return ace;
  }
  return std::nullopt;
}

struct ParsedSddl {
  std::optional<std::vector<StandinAce>> dacl;
  std::optional<std::vector<StandinAce>> sacl;
};

std::optional<ParsedSddl> Parse(std::string_view text) {
  ParsedSddl parsed;
  while (!text.empty()) {
    if (text.size() < 2 || text[1] != ':') return std::nullopt;
    const char list = text[0];
    auto& target = list == 'D' ? parsed.dacl : parsed.sacl;
    if ((list != 'D' && list != 'S') || target) return std::nullopt;
    text.remove_prefix(2);
    std::vector<StandinAce> aces;
    while (!text.empty() && text[0] == '(') {
      const size_t close = text.find(')');
      if (close == std::string_view::npos) return std::nullopt;
      const std::optional<StandinAce> ace = ParseAce(list, text.substr(1, close - 1));
      if (!ace) return std::nullopt;
      aces.push_back(*ace);
      text.remove_prefix(close + 1);
    }
    if (aces.empty()) return std::nullopt;
    target = std::move(aces);
  }
  if (!parsed.dacl && !parsed.sacl) return std::nullopt;
  return parsed;
}

size_t AclBytes(const std::optional<std::vector<StandinAce>>& aces) {
  return aces ? sizeof(ACL) + aces->size() * sizeof(StandinAce) : 0;
}

void WriteAcl(BYTE* at, const std::vector<StandinAce>& aces) {
  ACL header{standin::kAclRevision, 0, static_cast<WORD>(AclBytes(aces)), static_cast<WORD>(aces.size()), 0};
  std::memcpy(at, &header, sizeof header);
  std::memcpy(at + sizeof header, aces.data(), aces.size() * sizeof(StandinAce));
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorAStandin(LPCSTR sddl, DWORD revision,
                                                                 PSECURITY_DESCRIPTOR* descriptor, ULONG* size) {
  if (sddl == nullptr || descriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (revision != SDDL_REVISION_1) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  const std::optional<ParsedSddl> parsed = Parse(sddl);
  // An ACL's size is a WORD: longer lists are refused like any other bad text.
  if (!parsed || AclBytes(parsed->dacl) > 0xFFFF || AclBytes(parsed->sacl) > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t saclOffset = sizeof(standin::SelfRelativeDescriptor);
  const size_t daclOffset = saclOffset + AclBytes(parsed->sacl);
  const size_t total = daclOffset + AclBytes(parsed->dacl);
  auto* bytes = static_cast<BYTE*>(standin::LocalAllocate(total));
  if (bytes == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  standin::SelfRelativeDescriptor header{SECURITY_DESCRIPTOR_REVISION, 0, SE_SELF_RELATIVE, 0, 0, 0, 0};
  if (parsed->sacl) {
    header.Control |= SE_SACL_PRESENT;
    header.Sacl = static_cast<DWORD>(saclOffset);
    WriteAcl(bytes + saclOffset, *parsed->sacl);
  }
  if (parsed->dacl) {
    header.Control |= SE_DACL_PRESENT;
    header.Dacl = static_cast<DWORD>(daclOffset);
    WriteAcl(bytes + daclOffset, *parsed->dacl);
  }
  std::memcpy(bytes, &header, sizeof header);
  *descriptor = bytes;
  if (size != nullptr) *size = static_cast<ULONG>(total);
  return TRUE;
}

FARPROC Advapi32Export(const char* name) {
  if (std::strcmp(name, "ConvertStringSecurityDescriptorToSecurityDescriptorA") != 0) return nullptr;
  ConvertStringSecurityDescriptorToSecurityDescriptorA_t function =
      &ConvertStringSecurityDescriptorToSecurityDescriptorAStandin;
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

struct Advapi32Registration {
  Advapi32Registration() { standin::RegisterBuiltinModule("advapi32.dll", &Advapi32Export); }
} const g_advapi32Registration;

}  // namespace
