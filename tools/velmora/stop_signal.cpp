#include "stop_signal.h"

#include <csignal>
#include <thread>

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void NoteStop(int signal) { g_signal = signal; }

constexpr auto kSlice = std::chrono::milliseconds(20);

}  // namespace

void CatchStopSignals() {
  std::signal(SIGINT, NoteStop);
  std::signal(SIGTERM, NoteStop);
}

int StopSignal() { return g_signal; }

void SleepUnlessStopped(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (g_signal == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, end - std::chrono::steady_clock::now()));
}
