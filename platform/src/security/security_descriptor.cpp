// Absolute security descriptors: initialise them and set or read their lists.
// The getters also read the self-relative descriptors of the SDDL converter.
#include <cstring>

#include "security_layout.h"
#include "win32/advapi32.h"

namespace {

// The absolute descriptor to change, or null (last error set) when it is
// not an initialised absolute descriptor.
SECURITY_DESCRIPTOR* Writable(PSECURITY_DESCRIPTOR descriptor) {
  auto* absolute = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (absolute == nullptr || absolute->Revision != SECURITY_DESCRIPTOR_REVISION ||
      (absolute->Control & SE_SELF_RELATIVE) != 0) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  return absolute;
}

void SetFlag(SECURITY_DESCRIPTOR* descriptor, SECURITY_DESCRIPTOR_CONTROL flag, bool on) {
  descriptor->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(on ? descriptor->Control | flag
                                                                     : descriptor->Control & ~flag);
}

enum class List { kDacl, kSacl };

// Without present the list and defaulted are ignored, as on Windows.
BOOL SetList(List which, PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL list, BOOL defaulted) {
  SECURITY_DESCRIPTOR* absolute = Writable(descriptor);
  if (absolute == nullptr) return FALSE;
  const bool isDacl = which == List::kDacl;
  (isDacl ? absolute->Dacl : absolute->Sacl) = present ? list : nullptr;
  SetFlag(absolute, isDacl ? SE_DACL_PRESENT : SE_SACL_PRESENT, present);
  SetFlag(absolute, isDacl ? SE_DACL_DEFAULTED : SE_SACL_DEFAULTED, present && defaulted);
  return TRUE;
}

BOOL GetList(List which, PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* list, BOOL* defaulted) {
  if (descriptor == nullptr || present == nullptr || list == nullptr || defaulted == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::optional<standin::DescriptorView> view = standin::ViewDescriptor(descriptor);
  if (!view) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  std::memcpy(&control, static_cast<const BYTE*>(descriptor) + 2, sizeof control);
  const bool isDacl = which == List::kDacl;
  *present = isDacl ? view->daclPresent : view->saclPresent;
  *list = const_cast<PACL>(isDacl ? view->dacl : view->sacl);
  *defaulted = (control & (isDacl ? SE_DACL_DEFAULTED : SE_SACL_DEFAULTED)) != 0;
  return TRUE;
}

}  // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (descriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  std::memset(descriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  return SetList(List::kDacl, descriptor, present, dacl, defaulted);
}

BOOL SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL sacl, BOOL defaulted) {
  return SetList(List::kSacl, descriptor, present, sacl, defaulted);
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* dacl, BOOL* defaulted) {
  return GetList(List::kDacl, descriptor, present, dacl, defaulted);
}

BOOL GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* sacl, BOOL* defaulted) {
  return GetList(List::kSacl, descriptor, present, sacl, defaulted);
}
