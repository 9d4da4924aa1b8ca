#include "mutex_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "mutex_file.h"

namespace standin {

// Only files that carry the mark of a mutex file: the root may hold other
// things of the user's (a token server's socket folder, say).
void SweepDeadObjects(int rootFd) {
  const int listing = openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)) continue;
    const int fd = openat(rootFd, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    uint32_t magic = 0;
    if (pread(fd, &magic, sizeof magic, 0) == sizeof magic && magic == kMutexFileMagic)
      RemoveIfUnused(rootFd, entry->d_name, fd);
    close(fd);
  }
  closedir(dir);
}

}  // namespace standin
