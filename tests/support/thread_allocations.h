// Counts the heap blocks the calling thread asks for between Start and Stop:
// malloc, calloc and realloc, and so operator new and the C library's own
// allocations (a dlopen'd module's thread-local block among them). The build
// picks the counter: the C library's allocator wrapped, or a sanitizer's
// allocator hooks.
#pragma once

#include <cstddef>

namespace testing_support {

void StartCountingThreadAllocations();
// The blocks counted on this thread since Start.
size_t StopCountingThreadAllocations();

}  // namespace testing_support
