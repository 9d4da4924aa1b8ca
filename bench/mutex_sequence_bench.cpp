// The device lock's sequence of calls, alone and uncontended, with the
// library's security attributes and access: the open that fails, the create,
// a wait and its release, the release of Close, the close. Budget: 3
// microseconds.
#include <benchmark/benchmark.h>

#include <string>

#include "middleware/DTM/mutex_security.h"
#include "win32/kernel32.h"

namespace {

void BM_DeviceMutexSequence(benchmark::State& state) {
  const std::string name = "Session\\1\\bench-sequence";
  LPSECURITY_ATTRIBUTES security = MutexSecurity().GetAttributes();
  if (security == nullptr) {
    state.SkipWithError("the library's security attributes were not set up");
    return;
  }
  for (auto _ : state) {
    HANDLE none = OpenMutexA(kDeviceMutexAccess, FALSE, name.c_str());
    HANDLE mutex = CreateMutexA(security, FALSE, name.c_str());
    if (none != nullptr || mutex == nullptr || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) {
      state.SkipWithError("the sequence failed");
      break;
    }
    ReleaseMutex(mutex);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
}

BENCHMARK(BM_DeviceMutexSequence)->Unit(benchmark::kMicrosecond);

}  // namespace
