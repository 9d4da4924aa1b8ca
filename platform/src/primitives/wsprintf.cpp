#include <cstdarg>
#include <cstdio>

#include "win32/user32.h"

namespace {
constexpr int kWsprintfLimit = 1024;  // characters, without the terminator
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  if (buffer == nullptr || format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  const int wanted = std::vsnprintf(buffer, kWsprintfLimit + 1, format, args);
  va_end(args);
  if (wanted < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return wanted > kWsprintfLimit ? kWsprintfLimit : wanted;
}
