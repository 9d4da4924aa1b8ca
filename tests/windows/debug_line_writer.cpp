// debug_line_writer.exe TEXT: writes TEXT with OutputDebugStringA and ends; a
// process other than the test's on the debug-output channel.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  OutputDebugStringA(argv[1]);
  return 0;
}
