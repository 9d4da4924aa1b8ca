// Holds a named mutex for a test that runs in a process of the other word
// size:
//   mutex_holder NAME   creates NAME already owned and writes "h"; at the
//                       next byte on its input releases it and writes "r";
//                       closes it and ends at the end of its input.
#include <unistd.h>

#include "win32/kernel32.h"

int main(int argc, char** argv) {
  alarm(30);  // a holder whose test went away ends instead of staying
  if (argc != 2) return 64;
  HANDLE mutex = CreateMutexA(nullptr, TRUE, argv[1]);
  if (mutex == nullptr) return 1;
  char byte = 'h';
  if (write(STDOUT_FILENO, &byte, 1) != 1 || read(STDIN_FILENO, &byte, 1) != 1) return 2;
  if (!ReleaseMutex(mutex)) return 3;
  byte = 'r';
  if (write(STDOUT_FILENO, &byte, 1) != 1) return 2;
  while (read(STDIN_FILENO, &byte, 1) == 1) {
  }
  CloseHandle(mutex);
  return 0;
}
