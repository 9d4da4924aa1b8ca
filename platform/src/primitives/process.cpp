// Last error, process and thread ids.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "process_user.h"
#include "win32/kernel32.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// Every log line asks for both ids: they are kept, not asked of the kernel
// each time. A forked child gets its own again.
std::atomic<DWORD> g_processId{0};
thread_local DWORD t_threadId = 0;
constexpr uid_t kUnknownUser = static_cast<uid_t>(-1);
std::atomic<uid_t> g_processUser{kUnknownUser};

void ForgetIdsInChild() {
  g_processId = 0;
  t_threadId = 0;
  g_processUser = kUnknownUser;
}

bool IdsMayBeKept() {
  static const bool installed = pthread_atfork(nullptr, nullptr, ForgetIdsInChild) == 0;
  return installed;
}

}  // namespace

DWORD GetLastError(void) { return t_lastError; }

void SetLastError(DWORD code) { t_lastError = code; }

DWORD GetCurrentProcessId(void) {
  if (!IdsMayBeKept()) return static_cast<DWORD>(getpid());
  DWORD id = g_processId.load(std::memory_order_relaxed);
  if (id == 0) g_processId.store(id = static_cast<DWORD>(getpid()), std::memory_order_relaxed);
  return id;
}

DWORD GetCurrentThreadId(void) {
  if (!IdsMayBeKept()) return static_cast<DWORD>(syscall(SYS_gettid));
  if (t_threadId == 0) t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
  return t_threadId;
}

uid_t standin::ProcessUser() {
  if (!IdsMayBeKept()) return geteuid();
  uid_t user = g_processUser.load(std::memory_order_relaxed);
  if (user == kUnknownUser) g_processUser.store(user = geteuid(), std::memory_order_relaxed);
  return user;
}

// The pseudo handles of the real system: they name the caller and need no closing.
HANDLE GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

HANDLE GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }
