// Starting a test's helper process under Wine.
#pragma once

#include <windows.h>

#include <string>

namespace testing_support {

// CreateProcessA of command, without a security descriptor, environment or
// folder of its own. Under load Wine 8 now and then fails a start with
// ERROR_INTERNAL_ERROR (the new process ended inside Wine's start-up, before
// its program ran; seen on two cores, in a 64-bit prefix): such a start is
// tried again, at most three times. On false, GetLastError is the start's.
inline bool StartProcess(std::string command, BOOL inheritHandles, DWORD flags, STARTUPINFOA& startup,
                         PROCESS_INFORMATION& process) {
  constexpr int kTries = 3;
  for (int tried = 1;; ++tried) {
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, inheritHandles, flags, nullptr, nullptr, &startup,
                       &process))
      return true;
    if (GetLastError() != ERROR_INTERNAL_ERROR || tried == kTries) return false;
  }
}

}  // namespace testing_support
