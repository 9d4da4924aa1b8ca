// The text of a Windows error code, for the error lines of the Windows side.
#pragma once

#include <string>

// The system's message for code followed by the code, "Access is denied.
// (error 5)"; only "error 5" when the system has no message for it.
std::string WindowsErrorText(unsigned long code);
