// A client process of the token server for the tests, on the world named by
// VELMORA_WORLD:
//   lock_client check N   runs CheckKeyExist N times; exit 0 when each found a token
//   lock_client hold      begins a transaction on the first device, selects
//                         DF01, writes "held" on stdout and waits to be killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/Velmora/dbm.h"
#include "middleware/DTM/DTM.h"
#include "velmora/velmora.h"

namespace {

int Hold() {
  static char names[33020];
  if (DTM_EnumDevices(names, sizeof names) <= 0) return 2;
  TDevice* device = DTM_OpenDevice(names);
  if (device == nullptr || DTM_BeginTransaction(device, 0) == nullptr) return 3;
  uint8_t reply[kDbmMaxReplyDataBytes];
  int32_t length = 0;
  if (DBM_SelectDF(device, 0xDF01, reply, &length) != 0) return 4;
  std::puts("held");
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  alarm(30);  // a client stuck on a lock ends, and its test fails instead of hanging
  if (argc == 2 && std::strcmp(argv[1], "hold") == 0) return Hold();
  if (argc != 3 || std::strcmp(argv[1], "check") != 0) return 64;
  for (int i = std::atoi(argv[2]); i > 0; --i)
    if (CheckKeyExist() != 1) return 1;
  return 0;
}
