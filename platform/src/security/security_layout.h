// How the stand-in lays out access-control lists and self-relative security
// descriptors, and how it reads them back.
//
// An ACL is the 8-byte ACL header (AclRevision 2, AclSize covering the whole
// list, AceCount) followed by AceCount entries of our own compact form,
// StandinAce, 12 bytes each:
//   type     BYTE   kAceAccessAllowed or kAceMandatoryLabel
//   flags    BYTE   inheritance flags; always 0 here
//   size     WORD   sizeof(StandinAce)
//   mask     DWORD  access mask (allow entries) or label policy (kLabelNoWriteUp)
//   trustee  DWORD  kTrusteeEveryone for an allow entry, an integrity level
//                   (kIntegrityLow) for a label entry
// A self-relative descriptor is SelfRelativeDescriptor followed by its lists;
// the list fields hold byte offsets from the descriptor's start (0: none).
// An absolute descriptor is the SECURITY_DESCRIPTOR of win32/advapi32.h,
// whose list fields are pointers.
#pragma once

#include <optional>
#include <vector>

#include "win32/advapi32.h"

namespace standin {

inline constexpr BYTE kAclRevision = 2;
inline constexpr BYTE kAceAccessAllowed = 0x00;
inline constexpr BYTE kAceMandatoryLabel = 0x11;
inline constexpr DWORD kTrusteeEveryone = 1;
inline constexpr DWORD kIntegrityLow = 0x1000;
inline constexpr DWORD kLabelNoWriteUp = 0x1;

struct StandinAce {
  BYTE type;
  BYTE flags;
  WORD size;
  DWORD mask;
  DWORD trustee;
};
static_assert(sizeof(StandinAce) == 12);

struct SelfRelativeDescriptor {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};
static_assert(sizeof(SelfRelativeDescriptor) == 20);

// The parts of a descriptor that the stand-in uses, in either form.
struct DescriptorView {
  bool daclPresent = false;
  const ACL* dacl = nullptr;  // null with daclPresent: a null DACL
  bool saclPresent = false;
  const ACL* sacl = nullptr;
};

// Null when the descriptor is not of revision 1.
std::optional<DescriptorView> ViewDescriptor(const void* descriptor);

// The access that a descriptor grants to everyone: nothing without a DACL
// (default security, which serves only the creator), every right for a null
// DACL, the allow entries for Everyone otherwise. Null when the list is
// malformed.
std::optional<DWORD> AccessGrantedToEveryone(const DescriptorView& view);

}  // namespace standin
