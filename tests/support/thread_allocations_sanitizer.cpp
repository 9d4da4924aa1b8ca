// A sanitizer's allocator replaces the C library's; it reports every
// allocation to hooks installed through its interface when the program loads.
#include <cstddef>

#include "support/thread_allocations_state.h"

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, size_t),
                                                          void (*onRelease)(const volatile void*));

namespace {

void OnAllocation(const volatile void*, size_t) { testing_support::CountAllocation(); }
void OnRelease(const volatile void*) {}

[[maybe_unused]] const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnRelease);

}  // namespace
