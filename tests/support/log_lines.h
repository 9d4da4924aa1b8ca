// The exact debugger-output line that DebugLog writes from this thread.
#pragma once

#include <string>

#include "win32/kernel32.h"

namespace testing_support {

inline std::string LogLine(int level, const std::string& text) {
  return "[" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetCurrentThreadId()) + "] " +
         std::string(6 * static_cast<size_t>(level), ' ') + text + "\n";
}

}  // namespace testing_support
