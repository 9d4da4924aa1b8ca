/*
 * Turns GBK text into UTF-8 by way of UTF-16, and tells whether a stream is a console.
 */
#include <io.h>
#include <windows.h>

#include "text_encoding.h"

namespace {
constexpr UINT kGbk = 936;
}

std::string GbkToUtf8(std::string_view text) {
  const int length = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(kGbk, 0, text.data(), length, nullptr, 0);
  // Zero means a failed conversion or empty text; either way the input comes back unchanged.
  if (wide <= 0) return std::string(text);
  // The first call only measured. As the length is passed explicitly, no terminating null is
  // counted.
  std::wstring buffer(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(kGbk, 0, text.data(), length, buffer.data(), wide);
  const int size = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string(text);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, out.data(), size, nullptr, nullptr);
  return out;
}

bool IsTerminal(std::FILE* stream) {
  if (_isatty(_fileno(stream)) == 0) return false;
  SetConsoleOutputCP(CP_UTF8);  // the console shows the UTF-8 texts as such
  return true;
}
