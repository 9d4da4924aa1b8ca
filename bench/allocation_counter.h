// Counts heap allocations of the whole process (operator new and malloc
// through operator new), so that a benchmark can report them per token.
#pragma once

#include <atomic>
#include <cstdint>

namespace bench {

uint64_t AllocationsSoFar();

}  // namespace bench
