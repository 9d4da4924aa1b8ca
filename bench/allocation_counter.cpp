/*
 * Replaces the program's global operator new and delete with versions over malloc and free that
 * keep two process-wide totals: allocations made, which never drops, and bytes held, which falls
 * again on delete. Both are relaxed atomics, so they count correctly across threads but order
 * nothing else.
 */
#include "allocation_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "allocation_origin.h"

namespace {

std::atomic<uint64_t> g_allocations{0};
std::atomic<int64_t> g_bytes{0};

// Inlined into both operators, so that their caller is always two frames up
// from ChargeAllocation.
__attribute__((always_inline)) inline void* Allocate(std::size_t size) {
  // Counted before malloc runs, so a request that ends in bad_alloc counts too.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  bench::ChargeAllocation();
  // malloc(0) may return null, which would be taken for exhaustion here; operator new must return
  // a real pointer, so zero becomes one byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    // The usable size, not the requested one: Release can read the same figure back from the
    // pointer, so the two cancel out.
    g_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(memory)), std::memory_order_relaxed);
    return memory;
  }
  throw std::bad_alloc();
}

void Release(void* memory) noexcept {
  if (memory == nullptr) return;
  g_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(memory)), std::memory_order_relaxed);
  std::free(memory);
}

}  // namespace

namespace bench {
uint64_t AllocationsSoFar() { return g_allocations.load(std::memory_order_relaxed); }
int64_t BytesInUse() { return g_bytes.load(std::memory_order_relaxed); }
}  // namespace bench

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
void operator delete(void* memory, std::size_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory); }
