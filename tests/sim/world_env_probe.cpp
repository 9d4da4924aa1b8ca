// A process that links only the platform library, as a host of the library
// does: it prints what the world named by VELMORA_WORLD attached, one path a
// line, then "error: ..." when the load failed.
#include <cstdio>

#include "standin/device_bus.h"
#include "standin/machine.h"

int main() {
  for (const standin::AttachedDevice& device : standin::AttachedDevices()) std::printf("%s\n", device.path.c_str());
  if (const auto error = standin::WorldLoadError()) std::printf("error: %s\n", standin::FormatWorldError(*error).c_str());
  return 0;
}
