#include "mutex_join.h"

#include <sched.h>

#include <atomic>

#include "mutex_slots.h"

namespace standin {
namespace {

constexpr int kMaxJoinRounds = 100000;  // against a maker that never finishes (it would have to stall)

// With the making bit set and this process alone counting: the mutex
// starts afresh, with the rights asked for.
void MakeAnew(MutexFile& file, const MutexRequest& request) {
  if (AccessWritten(file) != request.access) std::atomic_ref<uint32_t>(HeaderOf(file).access).store(request.access);
  OwnerWord(file.page).store(request.initialOwner ? static_cast<uint32_t>(file.slot) + 1 : 0);
  AbandonedWord(file.page).store(0);
}

}  // namespace

Joined Join(MutexFile& file, const MutexRequest& request) {
  const uint64_t mine = uint64_t{1} << file.slot;
  std::atomic_ref<uint64_t> opened = OpenedWord(file.page);
  for (int round = 0; round < kMaxJoinRounds; ++round) {
    uint64_t value = opened.load();
    if ((value & kCreatingBit) != 0) {
      if ((value & kSlotBits) == 0) {
        opened.compare_exchange_strong(value, value & ~kCreatingBit);  // no maker: nothing is being made
      } else if (!ReclaimDeadSlot(file, __builtin_ctzll(value & kSlotBits))) {
        sched_yield();
      }
      continue;
    }
    if ((value & kSlotBits) != 0) {
      bool living = false;
      for (uint64_t rest = value & kSlotBits; rest != 0 && !living; rest &= rest - 1)
        living = !ReclaimDeadSlot(file, __builtin_ctzll(rest));
      if (living && opened.compare_exchange_strong(value, value | mine)) return Joined::kJoined;
      continue;
    }
    if (!request.mayCreate) return Joined::kNotFound;
    if (!opened.compare_exchange_strong(value, mine | kCreatingBit)) continue;
    MakeAnew(file, request);
    opened.fetch_and(~kCreatingBit);
    return Joined::kCreated;
  }
  return Joined::kError;
}

}  // namespace standin
