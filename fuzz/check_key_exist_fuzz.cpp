// CheckKeyExist end to end over devices whose every answer comes from the
// fuzzer (check_devices.h): the real device manager, transactions and lock,
// exchange and line protection, commands and record match see hostile bytes.
// The answer is 0 or 1, whatever the devices say.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/check_devices.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Device locks of this process's own, and no debug output.
  setenv("VELMORA_SHM_ROOT", ("fuzz-" + std::to_string(getpid())).c_str(), 0);
  unsetenv("VELMORA_DEBUG_OUTPUT");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t answer = fuzz::CheckKeyExistWithAnswers(data, size);
  if (answer != 0 && answer != 1) std::abort();
  return 0;
}
