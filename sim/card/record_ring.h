// The last kRecordCapacity entries of a record, oldest first. The simulated
// tokens and front ends record their exchanges for tests; a ring keeps a
// process that checks tokens for hours flat in memory.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace sim {

// Enough for the longest exchange a test looks at (a HID reply polled 201
// times), small enough that 1000 tokens keep a few hundred KB each at most.
inline constexpr size_t kRecordCapacity = 256;

template <class Entry>
class RecordRing {
 public:
  void Push(Entry entry) {
    if (entries_.size() < kRecordCapacity) {
      entries_.push_back(std::move(entry));
      return;
    }
    entries_[next_] = std::move(entry);
    next_ = (next_ + 1) % kRecordCapacity;
  }
  // Adds a copy of entry. Once the ring is full the copy goes into the oldest
  // entry's storage, whose buffers keep their room: a full ring records
  // without allocating, and each slot's room settles at the longest entry it
  // has held.
  void PushCopy(const Entry& entry) {
    if (entries_.size() < kRecordCapacity) {
      entries_.push_back(entry);
      return;
    }
    entries_[next_] = entry;
    next_ = (next_ + 1) % kRecordCapacity;
  }
  std::vector<Entry> Entries() const {
    std::vector<Entry> ordered(entries_.begin() + static_cast<std::ptrdiff_t>(next_), entries_.end());
    ordered.insert(ordered.end(), entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(next_));
    return ordered;
  }
  void Clear() {
    entries_.clear();
    next_ = 0;
  }

 private:
  std::vector<Entry> entries_;
  size_t next_ = 0;  // the oldest entry once the ring is full
};

}  // namespace sim
