#include "middleware/DTM/mutex_security.h"

#include "common/os_version.h"

// Construction is silent: a failure only leaves the attributes weaker. Until
// the converted lists are in place the descriptor carries no DACL, which
// means the creator's default security, never access for everyone.
TMutexSecurity::TMutexSecurity() {
  if (GetOsVersionClass() <= 6) return;
  if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION)) return;
  SetSecurityDescriptorDacl(&absolute, FALSE, nullptr, FALSE);
  attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  attributes.lpSecurityDescriptor = &absolute;
  attributes.bInheritHandle = FALSE;
  hAdvapi32 = LoadLibraryA("advapi32.dll");
  if (hAdvapi32 == nullptr) return;
  auto convert = reinterpret_cast<ConvertStringSecurityDescriptorToSecurityDescriptorA_t>(reinterpret_cast<void (*)()>(
      GetProcAddress(hAdvapi32, "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
  if (convert == nullptr) return;
  // Releases before Vista know no labels and refuse the whole text; the
  // sharing list alone still converts there.
  if (!convert(kDeviceMutexSddl, SDDL_REVISION_1, &pConverted, nullptr) &&
      !convert(kDeviceMutexDaclSddl, SDDL_REVISION_1, &pConverted, nullptr))
    return;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorSacl(pConverted, &present, &pLabel, &defaulted);
  if (pLabel != nullptr) SetSecurityDescriptorSacl(&absolute, TRUE, pLabel, FALSE);
  // Only a real list replaces the missing DACL: a null one would grant everything.
  if (GetSecurityDescriptorDacl(pConverted, &present, &dacl, &defaulted) && present && dacl != nullptr)
    SetSecurityDescriptorDacl(&absolute, TRUE, dacl, FALSE);
}

TMutexSecurity::~TMutexSecurity() {
  if (pConverted != nullptr) {
    LocalFree(pConverted);
    pConverted = nullptr;
  }
  if (hAdvapi32 != nullptr) FreeLibrary(hAdvapi32);
}

LPSECURITY_ATTRIBUTES TMutexSecurity::GetAttributes() { return attributes.nLength != 0 ? &attributes : nullptr; }
