// Kernel-object names of named mutexes: the name spaces "Global\",
// "Local\" and "Session\N\", and the POSIX shared-memory name that stands
// for each object.
#pragma once

#include <string>

#include "win32/types.h"

namespace standin {

// Longest canonical name ("Global\..." or "Session\N\...") accepted.
inline constexpr size_t kMaxObjectName = 1024;

struct ObjectName {
  std::string canonical;  // "Global\<name>" or "Session\<N>\<name>"
  std::string shmName;    // "/<root>.<abi>.<space>.<readable part>.<hash>"
};

// Resolves a Win32 object name. "Local\" and a name without a prefix stand
// for the session of the calling process. Fails (0 with the Win32 error in
// error) for an empty name (ERROR_INVALID_NAME), a malformed session prefix
// or a backslash inside the name (ERROR_PATH_NOT_FOUND, as for a missing
// object directory) and a name longer than kMaxObjectName
// (ERROR_FILENAME_EXCED_RANGE).
bool ResolveObjectName(const char* name, ObjectName* resolved, DWORD* error);

// A shared-memory name of the same root for a segment under construction,
// unique within the system.
std::string TemporaryShmName();

// The folder in which the system keeps the shared-memory objects.
inline constexpr char kShmDirectory[] = "/dev/shm";

}  // namespace standin
