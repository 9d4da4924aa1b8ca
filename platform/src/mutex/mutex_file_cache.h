// The files of named mutexes this process has closed, kept open with their
// slot (their bit cleared) so that opening the same name again touches only
// the page instead of a path look-up and a new file. At most
// KeptMutexFileLimit(), the oldest handed back first; a forked child drops
// its parent's without touching them, since it shares their locks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mutex_file.h"

namespace standin {

// Takes the kept file of name in the machine root rootFd out of the cache.
std::optional<MutexFile> TakeKeptFile(int rootFd, const std::string& name);
// Whether name has a kept file whose page shows that no process has the
// mutex canonical open (nor is making it): an open finds nothing, and the
// file stays.
bool KeptFileShowsNoMutex(int rootFd, const std::string& name, const std::string& canonical);

// Keeps file. Returns the file to be removed: the oldest one when the cache
// is full, or file itself once the process stopped keeping files.
std::optional<MutexFile> KeepFile(MutexFile file);

// Empties the cache; with stopKeeping every later KeepFile hands its file
// straight back (the process is ending).
std::vector<MutexFile> TakeAllKeptFiles(bool stopKeeping);

}  // namespace standin
