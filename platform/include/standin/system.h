// The simulated system's identity: the Windows version that GetVersionExA and
// ntdll's RtlGetNtVersionNumbers report, and the session ids behind the
// access tokens. Set by the world file or by tests; every setter takes effect
// at once for every thread. The defaults are a current Windows 10 as seen by
// a program without a compatibility manifest.
#pragma once

#include "win32/types.h"

namespace standin {

struct VersionAnswer {
  DWORD platformId = 2;  // VER_PLATFORM_WIN32_NT
  DWORD major = 6;
  DWORD minor = 2;
  DWORD build = 9200;
};

// What GetVersionExA reports. With extendedForm false the 156-byte
// OSVERSIONINFOEXA is refused (ERROR_INSUFFICIENT_BUFFER), as on systems that
// only know the 148-byte OSVERSIONINFOA.
void SetVersionExAnswer(const VersionAnswer& answer, bool extendedForm = true);
// GetVersionExA fails for every size (ERROR_INVALID_FUNCTION).
void SetVersionExFails();

// The numbers RtlGetNtVersionNumbers writes, build number as given (its top
// bits included). Default 10.0 with build 0xF0004A65.
void SetNtVersionNumbers(DWORD major, DWORD minor, DWORD build);
// Whether LoadLibrary finds "ntdll.dll" at all, and whether it exports
// RtlGetNtVersionNumbers.
void SetNtdllPresent(bool present);
void SetNtVersionNumbersExported(bool exported);

// The session of the process's token (default 1) and whether
// OpenProcessToken may open it (when not: ERROR_ACCESS_DENIED).
void SetProcessSessionId(DWORD sessionId);
void SetProcessTokenOpenable(bool openable);
// The calling thread impersonates a user of the given session: its
// OpenThreadToken then succeeds with that session id. Per thread.
void ImpersonateSession(DWORD sessionId);
void StopImpersonating();

// Back to the defaults above (the calling thread's impersonation included).
void ResetSystem();

}  // namespace standin
