// Counts the heap allocations of the whole process (operator new, and malloc
// through it) and the bytes they hold, so that a benchmark can report them
// per token and see whether memory grows. While an origin is being told
// (allocation_origin.h) each allocation is also charged to the library or to
// the rest.
#pragma once

#include <atomic>
#include <cstdint>

namespace bench {

uint64_t AllocationsSoFar();
// Bytes held by live operator new allocations (as malloc_usable_size counts them).
int64_t BytesInUse();

}  // namespace bench
