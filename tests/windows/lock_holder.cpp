// lock_holder.exe DEVICE-PATH EVENT: begins a transaction on the device,
// signals the named event and keeps the lock until it is ended from outside.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "middleware/DTM/device.h"
#include "middleware/DTM/transaction.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strlen(argv[1]) >= kDevicePathSize) {
    std::fprintf(stderr, "usage: lock_holder DEVICE-PATH EVENT\n");
    return 64;
  }
  TDevice device;
  std::strcpy(device.szName, argv[1]);
  if (BeginTransaction(&device, 0) == nullptr) return 1;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
  if (ready == nullptr || !SetEvent(ready)) return 2;
  Sleep(INFINITE);
  return 0;
}
