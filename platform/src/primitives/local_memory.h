// Local memory: blocks that the stand-in hands to callers, who free them
// with LocalFree.
#pragma once

#include <cstddef>

namespace standin {

// A zero-filled block, or null when out of memory.
void* LocalAllocate(size_t size);

}  // namespace standin
