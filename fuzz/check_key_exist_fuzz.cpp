// CheckKeyExist end to end over devices whose every answer comes from the
// fuzzer (check_devices.h): the real device manager, transactions and lock,
// exchange and line protection, commands and record match see hostile bytes.
// The answer is 0 or 1, whatever the devices say.

#include <cstdint>
#include <cstdlib>

#include "fuzz/check_devices.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Device locks of this process's own (unless the run names a root), and no
  // debug output.
  if (std::getenv("VELMORA_SHM_ROOT") == nullptr) {
    static char root[] = "/tmp/velmora-fuzz-XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("VELMORA_SHM_ROOT", root, 0);
  }
  unsetenv("VELMORA_DEBUG_OUTPUT");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t answer = fuzz::CheckKeyExistWithAnswers(data, size);
  if (answer != 0 && answer != 1) std::abort();
  return 0;
}
