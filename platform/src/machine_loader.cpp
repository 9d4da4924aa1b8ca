// Loads the world named by VELMORA_WORLD when the platform library is loaded.
// Every library of the product depends on this one, so the world is in place
// before their own globals are built (the device manager lists the devices
// and loads the plug-ins in its constructor). This unit is the last of the
// library's sources, so this runs after the library's own initialisers: the
// built-in modules (ntdll, advapi32) are registered by then and a world can
// hide them.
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
