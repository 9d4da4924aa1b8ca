/*
 * Turns the version that Windows reports into one class number. GetOsVersionClass asks
 * GetVersionExA and picks the 9x or the NT table by platform; for NT versions beyond 6.1,
 * ClassifyNt asks ntdll through QueryNtVersionNumbers instead. Failed queries and unlisted
 * versions end as 0, below the class of every known release.
 */
#include "common/os_version.h"

#include <cstring>

#include "common/log.h"
#include "win32/kernel32.h"
#include "win32/ntdll.h"

namespace {

// GetVersionExA answers 6.2 to programs without a compatibility manifest on
// every later release, so from 6.2 on the numbers come from ntdll.
int32_t ClassifyNtdllNumbers(uint32_t major, uint32_t minor) {
  if (major == 6) {
    if (minor == 2) return 13;
    if (minor == 3) return 14;
    return 0;
  }
  // The minor and build numbers are not looked at, so Windows 11, which also reports 10.0, gives
  // 15 too.
  if (major == 10) return 15;
  if (major < 10) return 0;
  DebugLog(1, "Unknown Windows version, but above Windows 10");
  return 16;
}

int32_t ClassifyNt(uint32_t major, uint32_t minor) {
  if (major <= 4) return 2;
  if (major == 5) {
    if (minor == 0) return 8;
    if (minor == 1) return 9;
    return 10;
  }
  if (major == 6 && minor == 0) return 11;
  if (major == 6 && minor == 1) return 12;
  uint32_t ntMajor = 0;
  uint32_t ntMinor = 0;
  uint32_t ntBuild = 0;
  if (QueryNtVersionNumbers(&ntMajor, &ntMinor, &ntBuild) == 0) return 0;
  DebugLog(2, "dwMajorVersion=%d, dwMinorVersion=%d,dwBuildNumber=%d", static_cast<int>(ntMajor),
           static_cast<int>(ntMinor), static_cast<int>(ntBuild));
  return ClassifyNtdllNumbers(ntMajor, ntMinor);
}

int32_t Classify9x(uint32_t major, uint32_t minor) {
  if (major != 4) return 0;
  switch (minor) {
    case 0:
      return 3;
    case 10:
      return 5;
    case 90:
      return 7;
    default:
      return 0;
  }
}

}  // namespace

int32_t GetOsVersionClass() {
  OSVERSIONINFOEXA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
  // A system that knows only the shorter structure fails the first call and is asked again with
  // that size. Both structures begin with the same fields, and only those are read below.
  if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) {
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) return 0;
  }
  switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
      return 1;
    case VER_PLATFORM_WIN32_WINDOWS:
      return Classify9x(info.dwMajorVersion, info.dwMinorVersion);
    case VER_PLATFORM_WIN32_NT:
      return ClassifyNt(info.dwMajorVersion, info.dwMinorVersion);
    default:
      DebugLog(1, "Unknown");
      return 0;
  }
}

// On failure the three outputs keep the values they had.
int32_t QueryNtVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* build) {
  const WCHAR ntdllName[] = {'n', 't', 'd', 'l', 'l', '.', 'd', 'l', 'l', 0};
  HMODULE ntdll = LoadLibraryW(ntdllName);
  if (ntdll == nullptr) return 0;
  auto getNumbers = reinterpret_cast<RtlGetNtVersionNumbers_t>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  if (getNumbers == nullptr) {
    FreeLibrary(ntdll);
    return 0;
  }
  // Only the low half of the third number is handed on: 0xF0004A61 gives 0x4A61, build 19041.
  DWORD numbers[3] = {};
  getNumbers(&numbers[0], &numbers[1], &numbers[2]);
  *major = numbers[0];
  *minor = numbers[1];
  *build = numbers[2] & 0xFFFFu;
  // Balances LoadLibraryW; the numbers are already copied out.
  FreeLibrary(ntdll);
  return 1;
}
