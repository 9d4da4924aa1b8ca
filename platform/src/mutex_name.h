// Kernel-object names of named mutexes: the name spaces "Global\",
// "Local\" and "Session\N\", and the file name that stands for each object.
#pragma once

#include <string>

#include "win32/types.h"

namespace standin {

// Longest canonical name ("Global\..." or "Session\N\...") accepted.
inline constexpr size_t kMaxObjectName = 1024;

struct ObjectName {
  std::string canonical;  // "Global\<name>" or "Session\<N>\<name>"
  std::string fileBase;   // "<space>.<readable part>.<hash>"
};

// Resolves a Win32 object name. "Local\" and a name without a prefix stand
// for the session of the calling process. Fails (0 with the Win32 error in
// error) for an empty name (ERROR_INVALID_NAME), a malformed session prefix
// or a backslash inside the name (ERROR_PATH_NOT_FOUND, as for a missing
// object directory) and a name longer than kMaxObjectName
// (ERROR_FILENAME_EXCED_RANGE).
bool ResolveObjectName(const char* name, ObjectName* resolved, DWORD* error);

// text cut to limit characters, each outside [A-Za-z0-9_-] replaced by '_'.
std::string Sanitised(const std::string& text, size_t limit);

}  // namespace standin
