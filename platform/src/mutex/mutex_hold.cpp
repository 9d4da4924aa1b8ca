#include "mutex_hold.h"

#include <time.h>

#include <chrono>

#include "mutex_slots.h"
#include "owner_futex.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

// How often a sleeper looks whether the holder's process still lives: a
// process that dies wakes nobody.
constexpr std::chrono::milliseconds kLivenessPeriod{10};

class Deadline {
 public:
  explicit Deadline(DWORD milliseconds)
      : infinite_(milliseconds == INFINITE),
        at_(infinite_ ? Clock::time_point() : Clock::now() + std::chrono::milliseconds(milliseconds)) {}
  bool Passed() const { return !infinite_ && Clock::now() >= at_; }
  // The next sleep: at most longest, and never past the deadline.
  Clock::duration Slice(Clock::duration longest) const {
    if (infinite_) return longest;
    const Clock::duration left = at_ - Clock::now();
    return left < longest ? (left > Clock::duration::zero() ? left : Clock::duration::zero()) : longest;
  }

 private:
  bool infinite_;
  Clock::time_point at_;
};

timespec TimespecOf(Clock::duration duration) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  return timespec{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
}

// The owner word's holder, or -1 when it names no slot.
int HolderOf(uint32_t owner) {
  const uint32_t holder = owner & ~kWaitersBit;
  return holder >= 1 && holder <= kMutexSlots ? static_cast<int>(holder) - 1 : -1;
}

HoldOutcome TakeWord(const MutexFile& file, const Deadline& deadline) {
  std::atomic_ref<uint32_t> owner = OwnerWord(file.page);
  const uint32_t me = static_cast<uint32_t>(file.slot) + 1;
  bool slept = false;  // others may sleep too: whoever takes it after a sleep wakes the next
  for (;;) {
    uint32_t held = owner.load();
    if ((held & ~kWaitersBit) == 0) {
      if (owner.compare_exchange_weak(held, me | (slept ? kWaitersBit : held))) {
        return AbandonedWord(file.page).exchange(0) != 0 ? HoldOutcome::kAbandoned : HoldOutcome::kTaken;
      }
      continue;
    }
    const int holder = HolderOf(held);
    if (holder < 0) {  // names no slot: nobody can let it go
      AbandonedWord(file.page).store(1);
      owner.compare_exchange_strong(held, 0);
      continue;
    }
    if (ReclaimDeadSlot(file, holder)) continue;  // its hold is an abandonment now
    if (deadline.Passed()) return HoldOutcome::kTimedOut;
    if ((held & kWaitersBit) == 0 && !owner.compare_exchange_weak(held, held | kWaitersBit)) continue;
    slept = true;
    SleepOnOwner(file, held | kWaitersBit, TimespecOf(deadline.Slice(kLivenessPeriod)));
  }
}

}  // namespace

HoldOutcome TakeHold(const MutexFile& file, DWORD milliseconds) { return TakeWord(file, Deadline(milliseconds)); }

void LeaveHold(const MutexFile& file, bool abandoned) {
  if (abandoned) AbandonedWord(file.page).store(1);
  if ((OwnerWord(file.page).exchange(0) & kWaitersBit) != 0) WakeOwnerWaiters(file);
}

}  // namespace standin
