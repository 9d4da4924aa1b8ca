// What the two counters of thread_allocations.h share.
#pragma once

#include <cstddef>

namespace testing_support {

// The test program's own thread-local data: static, never allocated.
extern thread_local bool tCountingAllocations;
extern thread_local size_t tAllocations;

inline void CountAllocation() {
  if (tCountingAllocations) ++tAllocations;
}

}  // namespace testing_support
