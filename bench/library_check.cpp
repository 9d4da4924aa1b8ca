/*
 * Resolves CheckKeyExist afresh on each LoadCheck call; the library handle stays open, so the
 * returned pointer remains valid.
 */
#include "library_check.h"

#include <dlfcn.h>

#include <cstdlib>

#include "standin/debug_output.h"

namespace bench {

decltype(&CheckKeyExist) LoadCheck() {
  unsetenv("VELMORA_DEBUG_OUTPUT");
  standin::ReloadDebugSink();
  void* library = dlopen(VELMORA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<decltype(&CheckKeyExist)>(dlsym(library, "CheckKeyExist"));
}

}  // namespace bench
