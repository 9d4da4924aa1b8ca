// Access tokens: the process's token and the token of an impersonating
// thread, each carrying a session id. Only TokenSessionId can be read.
#include <memory>

#include "primitives/handle_table.h"
#include "system/system_settings.h"
#include "win32/advapi32.h"

namespace {

class Token final : public standin::KernelObject {
 public:
  Token(DWORD sessionId, DWORD access) : sessionId_(sessionId), access_(access) {}
  DWORD SessionId() const { return sessionId_; }
  bool Grants(DWORD access) const { return (access_ & access) == access; }

 private:
  DWORD sessionId_;
  DWORD access_;
};

BOOL HandOut(DWORD sessionId, DWORD access, PHANDLE token) {
  *token = standin::InsertHandle(std::make_shared<Token>(sessionId, access));
  return TRUE;
}

bool IsCurrentThread(HANDLE thread) { return thread == GetCurrentThread(); }
bool IsCurrentProcess(HANDLE process) { return process == GetCurrentProcess(); }

}  // namespace

// The stand-in has no other security context to check against, so openAsSelf
// changes nothing. Only the caller's own thread and process can be named.
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL /*openAsSelf*/, PHANDLE token) {
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  if (!IsCurrentThread(thread)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::optional<DWORD> session = standin::ImpersonatedSession();
  if (!session) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  return HandOut(*session, access, token);
}

BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  if (!IsCurrentProcess(process)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const standin::SystemSettings settings = standin::CurrentSystemSettings();
  if (!settings.processTokenOpenable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return HandOut(settings.processSessionId, access, token);
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD size,
                         PDWORD returned) {
  const std::shared_ptr<Token> object = standin::FindHandleOf<Token>(token);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (returned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!object->Grants(TOKEN_QUERY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (infoClass != TokenSessionId) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *returned = sizeof(DWORD);
  if (info == nullptr || size < sizeof(DWORD)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *static_cast<DWORD*>(info) = object->SessionId();
  return TRUE;
}
