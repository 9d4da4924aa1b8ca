// The host library's one export, which the launcher calls once the platform
// library is loaded.
#include "velmora_main.h"

extern "C" __attribute__((visibility("default"))) int velmora_host_main(int argc, char** argv) {
  return RunVelmora(argc, argv);
}
