// The page of a named mutex's file, and the byte ranges its processes lock.
//
// Fixed widths: 32-bit and 64-bit processes share the page, and its 64-bit
// words are changed only with atomic operations that both ABIs perform as
// one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "mutex_name.h"
#include "standin/named_mutex.h"

namespace standin {

inline constexpr uint32_t kMutexFileMagic = 0x564D5446;  // "VMTF"
inline constexpr uint32_t kMutexFileLayout = 4;
inline constexpr size_t kMutexFileSize = 4096;

// What the creator writes once, before the file has a name.
struct MutexFileHeader {
  uint32_t magic;
  uint32_t layout;
  uint32_t access;  // what the descriptor grants the user
  uint32_t nameLength;
  char name[kMaxObjectName + 1];
};

// Processes that keep the file each own one slot, by an open file
// description lock on the slot's byte; while such a process has the mutex
// open, its slot's bit is set in `opened`.
inline constexpr int kMutexSlots = static_cast<int>(kProcessesPerMutexName);
static_assert(kMutexSlots <= 62, "the top bits of the word are not slots'");
inline constexpr uint64_t kSlotBits = (uint64_t{1} << kMutexSlots) - 1;
// Set while a process makes the mutex anew: it alone has it open then.
inline constexpr uint64_t kCreatingBit = uint64_t{1} << 62;

// `owner`: 0 while free, else the holder's slot + 1; kWaitersBit when a
// process may sleep on it.
inline constexpr uint32_t kWaitersBit = 0x80000000u;

struct MutexState {
  uint64_t opened;
  uint32_t owner;
  uint32_t abandoned;  // 1: the last holder ended without releasing it
};

inline constexpr size_t kStateOffset = 2048;
static_assert(sizeof(MutexFileHeader) <= kStateOffset);
static_assert(kStateOffset % 8 == 0 && kStateOffset + sizeof(MutexState) <= kMutexFileSize);

// Locked bytes (none of them need lie inside the file):
// - kKeepByte: read-locked by every process that has the file open, written
//   by one that removes the name, so that nobody removes a file in use;
// - kSlotByte + slot: write-locked by the slot's process.
inline constexpr off_t kKeepByte = 0;
inline constexpr off_t kSlotByte = 16;

// Shared between processes: an operation that took a lock of the process's
// own would not be atomic for the others.
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free && std::atomic_ref<uint32_t>::is_always_lock_free);

inline std::atomic_ref<uint64_t> OpenedWord(unsigned char* page) {
  return std::atomic_ref<uint64_t>(reinterpret_cast<MutexState*>(page + kStateOffset)->opened);
}
inline std::atomic_ref<uint32_t> OwnerWord(unsigned char* page) {
  return std::atomic_ref<uint32_t>(reinterpret_cast<MutexState*>(page + kStateOffset)->owner);
}
inline std::atomic_ref<uint32_t> AbandonedWord(unsigned char* page) {
  return std::atomic_ref<uint32_t>(reinterpret_cast<MutexState*>(page + kStateOffset)->abandoned);
}

}  // namespace standin
