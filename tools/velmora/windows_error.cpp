/*
 * Asks Windows for the message of an error code and appends the number.
 */
#include "windows_error.h"

#include <windows.h>

std::string WindowsErrorText(unsigned long code) {
  char* message = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  // On failure message stays null, which std::string must not be given. The copy is made before
  // LocalFree releases the buffer that FormatMessageA allocated.
  std::string text(message != nullptr ? message : "", message != nullptr ? length : 0);
  LocalFree(message);
  // System messages end in "\r\n".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const std::string number = "error " + std::to_string(code);
  return text.empty() ? number : text + " (" + number + ")";
}
