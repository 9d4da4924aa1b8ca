#include "mutex_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "win32/kernel32.h"

namespace standin {
namespace {

constexpr uint32_t kMagic = 0x564D5446;  // "VMTF"
constexpr uint32_t kLayout = 1;
constexpr int kMaxAttempts = 100;  // against a name created and removed over and over meanwhile
constexpr off_t kMarkOffset = 2048;

// Fixed widths: 32-bit and 64-bit processes read the same file.
struct Header {
  uint32_t magic;
  uint32_t layout;
  uint32_t creatorAccess;
  uint32_t everyoneAccess;
  uint32_t nameLength;
  char name[kMaxObjectName + 1];
};
static_assert(sizeof(Header) <= kMarkOffset);

bool SetPresence(int fd, short type, bool wait) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  int result;
  do {
    result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Whether a descriptor other than fd holds the presence lock.
bool OthersPresent(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

bool MayRemove(uid_t creator) { return geteuid() == 0 || geteuid() == creator; }

// Removes the name when no other process has the file open; fd must be
// writable and hold the presence read lock or none.
bool RemoveIfUnused(int rootFd, const std::string& name, int fd) {
  if (!SetPresence(fd, F_WRLCK, false)) return false;
  unlinkat(rootFd, name.c_str(), 0);
  return true;
}

DWORD ErrorOf(int code) { return code == EACCES || code == EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE; }

enum class Found { kYes, kNo, kRetry, kError };

// Frees a name that holds something other than a mutex file: a link, a fifo,
// an empty directory go; a directory with entries is moved aside under a
// dot name, which lookups and the sweep never read.
bool RemoveEntry(int rootFd, const std::string& name) {
  if (unlinkat(rootFd, name.c_str(), 0) == 0) return true;
  if (errno != EISDIR) return false;
  if (unlinkat(rootFd, name.c_str(), AT_REMOVEDIR) == 0) return true;
  static std::atomic<unsigned> moved{0};
  const std::string aside = ".aside." + std::to_string(getpid()) + "." + std::to_string(++moved);
  return renameat(rootFd, name.c_str(), rootFd, aside.c_str()) == 0;
}

// A name of user creator's that is not a file of that user's: root removes
// it, anyone else is refused.
Found Impostor(int rootFd, const std::string& name, DWORD* error) {
  if (geteuid() == 0 && RemoveEntry(rootFd, name)) return Found::kRetry;
  *error = ERROR_ACCESS_DENIED;
  return Found::kError;
}

bool HeaderMatches(int fd, const std::string& canonical, MutexAccess* access) {
  Header header;
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  if (header.magic != kMagic || header.layout != kLayout || header.nameLength != canonical.size() ||
      std::memcmp(header.name, canonical.data(), canonical.size()) != 0)
    return false;
  *access = {header.creatorAccess, header.everyoneAccess};
  return true;
}

Found OpenExisting(int rootFd, const std::string& name, uid_t creator, const std::string& canonical, MutexFile* file,
                   DWORD* error) {
  const bool writable = MayRemove(creator);
  const int fd = openat(rootFd, name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Found::kNo;
    if (errno == ELOOP || errno == EISDIR) return Impostor(rootFd, name, error);
    *error = ErrorOf(errno);
    return Found::kError;
  }
  struct stat status;
  if (!SetPresence(fd, F_RDLCK, true) || fstat(fd, &status) != 0) {
    close(fd);
    *error = ERROR_GEN_FAILURE;
    return Found::kError;
  }
  if (!S_ISREG(status.st_mode) || status.st_uid != creator) {
    close(fd);
    return Impostor(rootFd, name, error);
  }
  if (status.st_nlink == 0) {  // its last user removed it meanwhile
    close(fd);
    return Found::kRetry;
  }
  if (!OthersPresent(fd)) {
    // Left by processes that died: gone, as their last handle would have taken it.
    const bool removed = writable && RemoveIfUnused(rootFd, name, fd);
    if (removed || !writable) {
      close(fd);
      return removed ? Found::kRetry : Found::kNo;
    }
  }
  MutexAccess access;
  if (!HeaderMatches(fd, canonical, &access)) {
    // Not one of ours, or a hash that two names share: never this mutex.
    close(fd);
    *error = ERROR_INVALID_HANDLE;
    return Found::kError;
  }
  *file = MutexFile{fd, rootFd, name, writable, creator, access};
  return Found::kYes;
}

// Publishes a complete file: a nameless one is written, locked and only
// then linked into place.
bool Publish(int fd, int rootFd, const std::string& name) {
  static std::atomic<bool> emptyPathWorks{true};  // needs CAP_DAC_READ_SEARCH
  if (emptyPathWorks && linkat(fd, "", rootFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  emptyPathWorks = false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), rootFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

enum class Made { kYes, kNameTaken, kError };

Made CreateNew(int rootFd, const std::string& name, const std::string& canonical, MutexAccess access,
               bool initialOwner, MutexFile* file, DWORD* error) {
  const int fd = openat(rootFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = ErrorOf(errno);
    return Made::kError;
  }
  Header header = {};
  header.magic = kMagic;
  header.layout = kLayout;
  header.creatorAccess = access.creator;
  header.everyoneAccess = access.everyone;
  header.nameLength = static_cast<uint32_t>(canonical.size());
  std::memcpy(header.name, canonical.data(), canonical.size());
  const pid_t holder = static_cast<pid_t>(GetCurrentProcessId());
  // Readable by others only where the descriptor grants them something;
  // fchmod is not subject to the umask.
  const bool ready = pwrite(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                     fchmod(fd, access.everyone != 0 ? 0644 : 0600) == 0 && SetPresence(fd, F_RDLCK, false) &&
                     (!initialOwner || (flock(fd, LOCK_EX) == 0 &&
                                        pwrite(fd, &holder, sizeof holder, kMarkOffset) == sizeof holder));
  if (ready && Publish(fd, rootFd, name)) {
    *file = MutexFile{fd, rootFd, name, true, geteuid(), access};
    return Made::kYes;
  }
  const int code = errno;
  close(fd);
  if (ready && code == EEXIST) return Made::kNameTaken;
  *error = ErrorOf(code);
  return Made::kError;
}

}  // namespace

bool OpenMutexFile(const ObjectName& object, bool mayCreate, MutexAccess access, bool initialOwner, MutexFile* file,
                   bool* created, DWORD* error) {
  MachineRoot root;
  if (!CurrentMachineRoot(&root, error)) return false;
  const uid_t self = geteuid();
  const uid_t creators[] = {0, self};
  const size_t trusted = self == 0 ? 1 : 2;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    Found found = Found::kNo;
    for (size_t i = 0; i < trusted && found == Found::kNo; ++i)
      found = OpenExisting(root.fd, object.fileBase + "." + std::to_string(creators[i]), creators[i], object.canonical,
                           file, error);
    if (found == Found::kYes) {
      *created = false;
      return true;
    }
    if (found == Found::kError) return false;
    if (found == Found::kRetry) continue;
    if (!mayCreate) {
      *error = ERROR_FILE_NOT_FOUND;
      return false;
    }
    const Made made =
        CreateNew(root.fd, object.fileBase + "." + std::to_string(self), object.canonical, access, initialOwner, file,
                  error);
    if (made == Made::kError) return false;
    if (made == Made::kYes) {
      *created = true;
      return true;
    }
  }
  *error = ERROR_GEN_FAILURE;
  return false;
}

void CloseMutexFile(MutexFile& file) {
  if (file.fd < 0) return;
  if (file.writable) RemoveIfUnused(file.rootFd, file.name, file.fd);
  close(file.fd);
  file.fd = -1;
}

bool LockMutexFile(const MutexFile& file, bool wait) {
  int result;
  do {
    result = flock(file.fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void UnlockMutexFile(const MutexFile& file) { flock(file.fd, LOCK_UN); }

bool HoldMarked(const MutexFile& file) {
  pid_t holder = 0;
  return file.writable && pread(file.fd, &holder, sizeof holder, kMarkOffset) == sizeof holder && holder != 0;
}

void MarkHold(const MutexFile& file, bool held) {
  if (!file.writable) return;
  const pid_t holder = held ? static_cast<pid_t>(GetCurrentProcessId()) : 0;
  if (pwrite(file.fd, &holder, sizeof holder, kMarkOffset) != sizeof holder) return;
}

void SweepDeadObjects(const MachineRoot& root) {
  const int listing = openat(root.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  const uid_t self = geteuid();
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat status;
    if (fstatat(root.fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (self != 0 && status.st_uid != self) continue;
    if (!S_ISREG(status.st_mode)) {
      RemoveEntry(root.fd, entry->d_name);  // never one of ours
      continue;
    }
    const int fd = openat(root.fd, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    RemoveIfUnused(root.fd, entry->d_name, fd);
    close(fd);
  }
  closedir(dir);
}

}  // namespace standin
