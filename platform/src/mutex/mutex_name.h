// Kernel-object names of named mutexes: the name spaces "Global\",
// "Local\" and "Session\N\", and the file name that stands for each object.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "win32/types.h"

namespace standin {

// Longest canonical name ("Global\..." or "Session\N\...") accepted.
inline constexpr size_t kMaxObjectName = 1024;

struct ObjectName {
  std::string canonical;  // "Global\<name>" or "Session\<N>\<name>"
  std::string file;       // "<space>.<readable part>.<hash>"
};

// Resolves a Win32 object name. "Local\" and a name without a prefix stand
// for the session of the calling process. Fails (0 with the Win32 error in
// error) for an empty name (ERROR_INVALID_NAME), a malformed session prefix
// or a backslash inside the name (ERROR_PATH_NOT_FOUND, as for a missing
// object directory) and a name longer than kMaxObjectName
// (ERROR_FILENAME_EXCED_RANGE).
bool ResolveObjectName(const char* name, ObjectName* resolved, DWORD* error);

// A named object as one machine root knows it: each root has objects of
// its own.
struct RootedName {
  ObjectName object;
  std::shared_ptr<const std::string> key;  // "<root path>/<canonical name>", shared by the objects opened by it
};

// The names resolved lately, so that a name used over and over is resolved
// once. Not thread-safe: its user locks.
class NameCache {
 public:
  // The name as resolved for the root at rootPath; valid until the next
  // call. Null with the Win32 error in error where ResolveObjectName fails.
  const RootedName* Resolve(const char* name, const std::string& rootPath, DWORD* error);

 private:
  struct Entry {
    std::string raw;
    DWORD session = 0;
    std::string root;
    RootedName rooted;
    bool used = false;
  };
  std::array<Entry, 512> entries_;  // a check of many tokens uses a name each
  Entry* last_ = nullptr;
};

}  // namespace standin
