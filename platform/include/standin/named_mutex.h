// Extras of the stand-in's named mutexes (CreateMutexA, OpenMutexA,
// WaitForSingleObject, ReleaseMutex) for tests.
//
// Each mutex is a file in the machine root: a directory of the process's
// user alone, mode 0700. The default is the user's own
// ($XDG_RUNTIME_DIR/velmora, /run/velmora for root, else ~/.velmora);
// VELMORA_SHM_ROOT names another (an absolute path), so that test processes
// and parallel runs keep their mutexes apart. The variable is read on every
// open. docs/named-mutexes.md has the design.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "win32/types.h"

namespace standin {

// Runs at the start of every CreateMutexA with the name it was given (null
// for an unnamed mutex), before the name is looked up: a test can create the
// mutex elsewhere at exactly that point. An empty function removes the hook.
void SetCreateMutexHook(std::function<void(const char* name)> hook);
// The same at the start of every OpenMutexA.
void SetOpenMutexHook(std::function<void(const char* name)> hook);

// From now on every CreateMutexA of a name that does not exist fails with
// this last-error code, as Windows refuses a "Global\\" name to a process
// without the privilege to create global objects, or a new name to a
// restricted token; an existing name is opened as before. 0 lets creates
// make mutexes again.
void RefuseMutexCreation(DWORD lastError);

// A process keeps the files of up to KeptMutexFileLimit() named mutexes it
// closed (kKeptClosedMutexes, or a quarter of its descriptor limit if that
// is less), so that opening one again is cheap; each counts as gone for
// every process once no handle to it is open. When all are kept, the oldest
// makes room for the next one only once it was kept longer ago than the
// kept age (100 ms: names used in turn come round sooner); else the next one
// is not kept. The process removes them when it ends (unless another
// process has them open); no other process removes a file while one keeps
// it.
inline constexpr size_t kKeptClosedMutexes = 1024;
size_t KeptMutexFileLimit();
void SetKeptMutexFileAge(std::chrono::milliseconds age);
// Removes the kept files now, as the process does when it ends (tests check
// that their machine root is empty).
void ForgetClosedMutexes();

// At most this many processes have one named mutex open (or keep its file)
// at once; the next one's open or create fails with
// ERROR_NO_SYSTEM_RESOURCES until one of them ends or lets the file go.
inline constexpr size_t kProcessesPerMutexName = 62;

// The next WaitForSingleObject on the calling thread fails at once with
// WAIT_FAILED and this last-error code.
void FailNextWaitOnThisThread(DWORD lastError);

}  // namespace standin
