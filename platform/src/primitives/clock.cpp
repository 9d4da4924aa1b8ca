#include "standin/clock.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "win32/kernel32.h"

namespace standin {
namespace {

struct VirtualState {
  std::mutex lock;
  bool installed = false;
  uint64_t total = 0;
  std::vector<DWORD> requests;
};

VirtualState& State() {
  static VirtualState state;
  return state;
}

}  // namespace

VirtualClock::VirtualClock() {
  VirtualState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.installed = true;
  state.total = 0;
  state.requests.clear();
}

VirtualClock::~VirtualClock() {
  VirtualState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.installed = false;
}

uint64_t VirtualClock::TotalSleptMs() const {
  VirtualState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.total;
}

std::vector<DWORD> VirtualClock::Requests() const {
  VirtualState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.requests;
}

void VirtualClock::Reset() {
  VirtualState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.total = 0;
  state.requests.clear();
}

}  // namespace standin

void Sleep(DWORD milliseconds) {
  standin::VirtualState& state = standin::State();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.installed) {
      state.total += milliseconds;
      state.requests.push_back(milliseconds);
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
