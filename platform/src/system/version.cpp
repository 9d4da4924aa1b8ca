// GetVersionExA and ntdll's RtlGetNtVersionNumbers, answering from the
// simulated system's settings.
#include <cstring>

#include "standin/modules.h"
#include "system_settings.h"
#include "win32/kernel32.h"
#include "win32/ntdll.h"

static_assert(sizeof(OSVERSIONINFOA) == 148);
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

namespace {

constexpr BYTE kWorkstation = 1;  // wProductType of a client release

void RtlGetNtVersionNumbersStandin(DWORD* major, DWORD* minor, DWORD* build) {
  const standin::SystemSettings settings = standin::CurrentSystemSettings();
  if (major != nullptr) *major = settings.ntMajor;
  if (minor != nullptr) *minor = settings.ntMinor;
  if (build != nullptr) *build = settings.ntBuild;
}

FARPROC NtdllExport(const char* name) {
  if (std::strcmp(name, "RtlGetNtVersionNumbers") != 0) return nullptr;
  if (!standin::CurrentSystemSettings().ntVersionExported) return nullptr;
  RtlGetNtVersionNumbers_t function = &RtlGetNtVersionNumbersStandin;
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

struct NtdllRegistration {
  NtdllRegistration() { standin::RegisterBuiltinModule("ntdll.dll", &NtdllExport); }
} const g_ntdllRegistration;

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const standin::SystemSettings settings = standin::CurrentSystemSettings();
  if (settings.versionExFails) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  const bool extended = size == sizeof(OSVERSIONINFOEXA) && settings.versionExExtended;
  if (!extended && size != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(info, 0, size);
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = settings.versionEx.major;
  info->dwMinorVersion = settings.versionEx.minor;
  info->dwBuildNumber = settings.versionEx.build;
  info->dwPlatformId = settings.versionEx.platformId;
  if (extended) reinterpret_cast<LPOSVERSIONINFOEXA>(info)->wProductType = kWorkstation;
  return TRUE;
}
