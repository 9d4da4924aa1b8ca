/* A client built as MSVC users build one: the installed velmora.h and
 * Velmora.lib, compiled by clang-cl and linked by lld-link, without a C
 * runtime. It prints the exports' answers, a line each. */
#include <velmora/velmora.h>

/* The few kernel32 calls it needs, declared here: no Windows SDK is at hand. */
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

static void Print(const char* text) {
  unsigned long size = 0;
  unsigned long written = 0;
  while (text[size] != '\0') ++size;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

static void PrintAnswer(const char* call, int32_t answer) {
  char digits[4] = {0};
  Print(call);
  Print(" = ");
  if (answer < 0) {
    Print("-");
    answer = -answer;
  }
  digits[0] = (char)('0' + answer % 10);
  Print(digits);
  Print("\n");
}

unsigned long __stdcall ClientMain(void* unused) {
  (void)unused;
  PrintAnswer("KDX_Velmora(\"2.1.0.6\")", KDX_Velmora("2.1.0.6"));
  PrintAnswer("KDX_Velmora(\"1.2.3\")", KDX_Velmora("1.2.3"));
  PrintAnswer("KDX_Velmora(NULL)", KDX_Velmora(0));
  PrintAnswer("CheckKeyExist()", CheckKeyExist());
  return 0;
}
