// Loads the world named by VELMORA_WORLD when the platform library is loaded.
// Every library of the product depends on this one, so the world is in place
// before their own globals are built (the device manager lists the devices
// and loads the plug-ins in its constructor). The services the load touches
// keep their state in function-local objects, and a built-in module a world
// hides stays hidden when it registers later, so the order of this library's
// own initialisers does not matter.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "standin/machine.h"

namespace {

__attribute__((constructor)) void LoadWorldOfEnvironment() {
  const char* path = std::getenv("VELMORA_WORLD");
  if (path == nullptr || *path == '\0') return;
  try {
    if (!standin::LoadWorld(path)) {
      if (const auto error = standin::WorldLoadError()) std::fprintf(stderr, "%s\n", standin::FormatWorldError(*error).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", path, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: the world cannot be loaded\n", path);
  }
}

}  // namespace
