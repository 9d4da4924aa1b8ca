// Extras of the stand-in's named mutexes (CreateMutexA, OpenMutexA,
// WaitForSingleObject, ReleaseMutex) for tests.
//
// Each mutex is a file in the machine root /dev/shm/<VELMORA_SHM_ROOT>
// (letters, digits, '_' and '-'; default "velmora"), so that test processes
// and parallel runs keep their mutexes apart. The variable is read on every
// open. docs/named-mutexes.md has the design.
#pragma once

#include <functional>

#include "win32/types.h"

namespace standin {

// Runs at the start of every CreateMutexA with the name it was given (null
// for an unnamed mutex), before the name is looked up: a test can create the
// mutex elsewhere at exactly that point. An empty function removes the hook.
void SetCreateMutexHook(std::function<void(const char* name)> hook);
// The same at the start of every OpenMutexA.
void SetOpenMutexHook(std::function<void(const char* name)> hook);

// The next WaitForSingleObject on the calling thread fails at once with
// WAIT_FAILED and this last-error code.
void FailNextWaitOnThisThread(DWORD lastError);

}  // namespace standin
