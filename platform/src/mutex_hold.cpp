#include "mutex_hold.h"

#include <linux/futex.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "mutex_page.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

// How often a sleeper looks whether the holder's process still lives: a
// process that dies wakes nobody.
constexpr std::chrono::milliseconds kLivenessPeriod{10};
// How often a wait that the kernel cannot time out tries again.
constexpr std::chrono::milliseconds kPollPeriod{1};

class Deadline {
 public:
  explicit Deadline(DWORD milliseconds)
      : infinite_(milliseconds == INFINITE),
        at_(infinite_ ? Clock::time_point() : Clock::now() + std::chrono::milliseconds(milliseconds)) {}
  bool Infinite() const { return infinite_; }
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

void Pause(Clock::duration duration) {
  const timespec pause = TimespecOf(duration);
  nanosleep(&pause, nullptr);
}

uint32_t* OwnerAddress(const MutexFile& file) {
  return &reinterpret_cast<MutexState*>(file.page + kStateOffset)->owner;
}

// The page is shared between processes: no private futex.
void SleepOnOwner(const MutexFile& file, uint32_t expected, Clock::duration longest) {
  const timespec timeout = TimespecOf(longest);
  syscall(SYS_futex, OwnerAddress(file), FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

bool TakeFlock(const MutexFile& file, const Deadline& deadline) {
  if (deadline.Infinite()) {
    int result;
    do {
      result = flock(file.fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
  }
  for (;;) {
    if (flock(file.fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (deadline.Passed()) return false;
    Pause(deadline.Slice(kPollPeriod));
  }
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
    SleepOnOwner(file, held | kWaitersBit, deadline.Slice(kLivenessPeriod));
  }
}

void LeaveWord(const MutexFile& file, bool abandoned) {
  if (abandoned) AbandonedWord(file.page).store(1);
  if ((OwnerWord(file.page).exchange(0) & kWaitersBit) != 0) WakeOwnerWaiters(file);
}

bool GuestsAbout(const MutexFile& file) { return file.GuestsPossible() && GuestsPresent(file); }

HoldOutcome TakeAsGuest(const MutexFile& file, const Deadline& deadline, bool* withFlock) {
  if (!TakeFlock(file, deadline)) return HoldOutcome::kTimedOut;
  // A process of the creator's user may hold the word without flock.
  for (;;) {
    const int holder = HolderOf(OwnerWord(file.page).load());
    if (holder < 0 || !ByteLockedByOthers(file.fd, kSlotByte + holder)) break;
    if (deadline.Passed()) {
      flock(file.fd, LOCK_UN);
      return HoldOutcome::kTimedOut;
    }
    Pause(deadline.Slice(kPollPeriod));
  }
  *withFlock = true;
  return HoldOutcome::kTaken;
}

}  // namespace

HoldOutcome TakeHold(const MutexFile& file, DWORD milliseconds, bool* withFlock) {
  const Deadline deadline(milliseconds);
  if (file.Guest()) return TakeAsGuest(file, deadline, withFlock);
  HoldOutcome outcome = TakeWord(file, deadline);
  *withFlock = false;
  if (outcome == HoldOutcome::kTimedOut || !GuestsAbout(file)) return outcome;
  // A guest may hold flock while it waits for the word: let the word go,
  // keeping what the taking learnt, and queue on flock first.
  LeaveWord(file, outcome == HoldOutcome::kAbandoned);
  if (!TakeFlock(file, deadline)) return HoldOutcome::kTimedOut;
  outcome = TakeWord(file, deadline);
  if (outcome == HoldOutcome::kTimedOut) {
    flock(file.fd, LOCK_UN);
    return outcome;
  }
  *withFlock = true;
  return outcome;
}

void ConfirmInitialHold(const MutexFile& file, bool* withFlock) {
  *withFlock = false;
  if (!GuestsAbout(file)) return;
  LeaveWord(file, false);
  TakeHold(file, INFINITE, withFlock);
}

void LeaveHold(const MutexFile& file, bool withFlock, bool abandoned) {
  if (!file.Guest()) LeaveWord(file, abandoned);
  if (withFlock) flock(file.fd, LOCK_UN);
}

void WakeOwnerWaiters(const MutexFile& file) {
  syscall(SYS_futex, OwnerAddress(file), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace standin
