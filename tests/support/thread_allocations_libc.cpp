// The C library's allocator, wrapped by the test program's own malloc,
// calloc and realloc: the dynamic linker and every library call them.
#include <cstddef>

#include "support/thread_allocations_state.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size) {
  testing_support::CountAllocation();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  testing_support::CountAllocation();
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  testing_support::CountAllocation();
  return __libc_realloc(block, size);
}
}
