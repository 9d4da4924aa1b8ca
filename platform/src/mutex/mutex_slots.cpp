#include "mutex_slots.h"

#include <fcntl.h>

#include <atomic>

#include "owner_futex.h"

namespace standin {
namespace {

// Clears a slot whose process has gone, with the slot's lock held: its
// bit, the making it may have left unfinished, and its hold, which becomes
// an abandonment.
void ClearGoneSlot(const MutexFile& file, int slot) {
  const uint64_t bit = uint64_t{1} << slot;
  std::atomic_ref<uint64_t> opened = OpenedWord(file.page);
  uint64_t value = opened.load();
  while ((value & bit) != 0) {
    uint64_t cleared = value & ~bit;
    if ((value & kCreatingBit) != 0 && (value & kSlotBits) == bit) cleared &= ~kCreatingBit;
    if (opened.compare_exchange_weak(value, cleared)) break;
  }
  std::atomic_ref<uint32_t> owner = OwnerWord(file.page);
  uint32_t held = owner.load();
  while ((held & ~kWaitersBit) == static_cast<uint32_t>(slot) + 1) {
    AbandonedWord(file.page).store(1);
    if (owner.compare_exchange_weak(held, 0)) {
      if ((held & kWaitersBit) != 0) WakeOwnerWaiters(file);
      break;
    }
  }
}

}  // namespace

bool ClaimSlot(MutexFile& file) {
  for (int slot = 0; slot < kMutexSlots; ++slot)
    if (LockByte(file.fd, kSlotByte + slot, F_WRLCK, false)) {
      ClearGoneSlot(file, slot);
      file.slot = slot;
      return true;
    }
  return false;
}

bool ReclaimDeadSlot(const MutexFile& file, int slot) {
  if (slot == file.slot) return false;  // the lock would only be taken again
  if (!LockByte(file.fd, kSlotByte + slot, F_WRLCK, false)) return false;
  ClearGoneSlot(file, slot);
  LockByte(file.fd, kSlotByte + slot, F_UNLCK, false);
  return true;
}

}  // namespace standin
