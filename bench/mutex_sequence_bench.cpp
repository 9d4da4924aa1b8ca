// The device lock's sequence of calls, alone and uncontended: the open that
// fails, the create, a wait and its release, the release of Close, the close.
// Budget: 3 microseconds.
#include <benchmark/benchmark.h>

#include <string>

#include "win32/kernel32.h"

namespace {

void BM_DeviceMutexSequence(benchmark::State& state) {
  const std::string name = "Session\\1\\bench-sequence";
  for (auto _ : state) {
    HANDLE none = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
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
