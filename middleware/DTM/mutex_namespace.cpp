#include "middleware/DTM/mutex_namespace.h"

#include <string>

#include "common/os_version.h"
#include "win32/advapi32.h"

std::string GetMutexNamespacePrefix() {
  const int32_t versionClass = GetOsVersionClass();
  if (versionClass >= 11) {
    uint32_t sessionId = 0;
    if (GetTokenSessionId(&sessionId) == 0) return "Local\\";
    return "Session\\" + std::to_string(static_cast<int>(sessionId)) + "\\";
  }
  if (versionClass >= 8) return "Global\\";
  return "";
}

// The thread's token comes first: a thread that impersonates a user of
// another session names its mutexes in that session.
int32_t GetTokenSessionId(uint32_t* sessionId) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_READ, FALSE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token))
    return 0;
  DWORD returned = 0;
  const BOOL read = GetTokenInformation(token, TokenSessionId, sessionId, sizeof *sessionId, &returned);
  CloseHandle(token);
  return read ? 1 : 0;
}
