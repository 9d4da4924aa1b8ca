// check_rounds N EVENT: loads Velmora.dll from its own folder, waits until
// the named event EVENT is set, then calls CheckKeyExist N times. Its status
// is the number of answers other than 1.
#include <windows.h>

#include <cstdlib>

#include "velmora/velmora.h"

int main(int argc, char** argv) {
  if (argc != 3) return 255;
  HMODULE library = LoadLibraryA("Velmora.dll");
  if (library == nullptr) return 254;
  auto* check = reinterpret_cast<decltype(&CheckKeyExist)>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "CheckKeyExist")));
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
  if (check == nullptr || go == nullptr || WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 253;
  int wrong = 0;
  for (int round = std::atoi(argv[1]); round > 0; --round)
    if (check() != 1) ++wrong;
  return wrong;
}
