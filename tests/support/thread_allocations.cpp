#include "support/thread_allocations.h"

#include "support/thread_allocations_state.h"

namespace testing_support {

thread_local bool tCountingAllocations = false;
thread_local size_t tAllocations = 0;

void StartCountingThreadAllocations() {
  tAllocations = 0;
  tCountingAllocations = true;
}

size_t StopCountingThreadAllocations() {
  tCountingAllocations = false;
  return tAllocations;
}

}  // namespace testing_support
