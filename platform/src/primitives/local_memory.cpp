// LocalFree over the blocks of LocalAllocate. The live blocks are tracked so
// that freeing a block twice, or memory the stand-in never handed out, fails
// with ERROR_INVALID_HANDLE instead of corrupting the heap.
#include "local_memory.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "win32/kernel32.h"

namespace standin {
namespace {

struct Blocks {
  std::mutex lock;
  std::set<void*> live;
};

Blocks& TheBlocks() {
  static Blocks* blocks = new Blocks;  // usable from static destructors
  return *blocks;
}

}  // namespace

void* LocalAllocate(size_t size) {
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  Blocks& blocks = TheBlocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  blocks.live.insert(block);
  return block;
}

}  // namespace standin

HLOCAL LocalFree(HLOCAL memory) {
  if (memory == nullptr) return nullptr;
  standin::Blocks& blocks = standin::TheBlocks();
  {
    std::lock_guard<std::mutex> guard(blocks.lock);
    if (blocks.live.erase(memory) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return memory;
    }
  }
  std::free(memory);
  return nullptr;
}
