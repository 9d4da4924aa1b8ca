#include "mutex_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "mutex_file_cache.h"
#include "standin/named_mutex.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

constexpr uint32_t kMagic = 0x564D5446;  // "VMTF"
constexpr uint32_t kLayout = 2;
constexpr int kMaxAttempts = 100;  // against a name created and removed over and over meanwhile
constexpr size_t kMarkOffset = 2048;
constexpr size_t kFileSize = 4096;  // the header and the hold mark: the page that writers map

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
static_assert(sizeof(pid_t) == sizeof(int32_t));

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

bool Linked(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && status.st_nlink > 0;
}

// Removes the name when no other process has the file open and the file is
// still the one linked there; fd must be writable and hold the presence read
// lock or none.
bool RemoveIfUnused(int rootFd, const std::string& name, int fd) {
  if (!SetPresence(fd, F_WRLCK, false)) return false;
  if (Linked(fd)) unlinkat(rootFd, name.c_str(), 0);
  return true;
}

bool MapPage(MutexFile* file) {
  void* page = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, 0);
  if (page == MAP_FAILED) return false;
  file->page = static_cast<unsigned char*>(page);
  return true;
}

std::atomic_ref<int32_t> MarkOf(const MutexFile& file) {
  return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(file.page + kMarkOffset));
}

// Removes the file if no process has it open, and closes it.
void Discard(MutexFile& file) {
  if (file.writable) RemoveIfUnused(file.rootFd, file.name, file.fd);
  DropMutexFile(file);
}

DWORD ErrorOf(int code) { return code == EACCES || code == EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE; }

// kGone: a file of the mutex that no process has open, which this process
// may reuse.
enum class Found { kYes, kNo, kGone, kRetry, kError };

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

bool HeaderMatches(const Header& header, const std::string& canonical, MutexAccess* access) {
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
  // No process has it open: left by processes that died or kept by one that
  // closed it. The mutex is gone, as its last handle would have taken it.
  const bool gone = !OthersPresent(fd);
  if (gone && !writable) {
    close(fd);
    return Found::kNo;
  }
  Header header;
  MutexAccess access;
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      !HeaderMatches(header, canonical, &access) || status.st_size < static_cast<off_t>(kFileSize)) {
    // Not one of ours, or a hash that two names share: never this mutex.
    const bool removed = gone && RemoveIfUnused(rootFd, name, fd);
    close(fd);
    if (removed) return Found::kRetry;
    *error = ERROR_INVALID_HANDLE;
    return Found::kError;
  }
  MutexFile found{fd, rootFd, name, writable, creator, access};
  if (writable && !MapPage(&found)) {
    close(fd);
    *error = ERROR_GEN_FAILURE;
    return Found::kError;
  }
  if (gone) SetPresence(fd, F_UNLCK, false);  // reused as a kept file is
  *file = found;
  return gone ? Found::kGone : Found::kYes;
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
  MutexFile made{fd, rootFd, name, true, geteuid(), access};
  // Readable by others only where the descriptor grants them something;
  // fchmod is not subject to the umask.
  const bool ready = ftruncate(fd, kFileSize) == 0 && fchmod(fd, access.everyone != 0 ? 0644 : 0600) == 0 &&
                     MapPage(&made) && SetPresence(fd, F_RDLCK, false) && (!initialOwner || flock(fd, LOCK_EX) == 0);
  if (ready) {
    Header& header = *reinterpret_cast<Header*>(made.page);
    header.magic = kMagic;
    header.layout = kLayout;
    header.creatorAccess = access.creator;
    header.everyoneAccess = access.everyone;
    header.nameLength = static_cast<uint32_t>(canonical.size());
    std::memcpy(header.name, canonical.data(), canonical.size());
    if (initialOwner) MarkHold(made, true);
    if (Publish(fd, rootFd, name)) {
      *file = made;
      return Made::kYes;
    }
  }
  const int code = errno;
  DropMutexFile(made);
  if (ready && code == EEXIST) return Made::kNameTaken;
  *error = ErrorOf(code);
  return Made::kError;
}

enum class Kept { kOpened, kGone, kRemoved, kError };

// A file of this process's user without its presence lock (kept after a
// close, or found so by a look-up): while its name is still linked to it, it
// is the mutex if another process has it open; when none has, an open finds
// nothing and a create makes it anew in place, taking the write lock first so
// that no opener joins a half-reset mutex.
Kept Reopen(MutexFile& file, bool mayCreate, MutexAccess access, bool initialOwner, bool* created, DWORD* error) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (!mayCreate) {
      if (!Linked(file.fd)) return Kept::kRemoved;
      if (!OthersPresent(file.fd)) return Kept::kGone;
    } else if (SetPresence(file.fd, F_WRLCK, false)) {
      if (!Linked(file.fd)) return Kept::kRemoved;
      if (file.access.creator != access.creator || file.access.everyone != access.everyone) {
        unlinkat(file.rootFd, file.name.c_str(), 0);  // made anew with the rights asked for
        return Kept::kRemoved;
      }
      MarkHold(file, false);
      if ((initialOwner && flock(file.fd, LOCK_EX) != 0) || !SetPresence(file.fd, F_RDLCK, false)) {
        *error = ERROR_GEN_FAILURE;
        return Kept::kError;
      }
      if (initialOwner) MarkHold(file, true);
      *created = true;
      return Kept::kOpened;
    }
    if (!SetPresence(file.fd, F_RDLCK, true) || !Linked(file.fd)) return Kept::kRemoved;
    if (OthersPresent(file.fd)) {
      *created = false;
      return Kept::kOpened;
    }
    // Its other users left meanwhile: gone again.
    SetPresence(file.fd, F_UNLCK, false);
  }
  *error = ERROR_GEN_FAILURE;
  return Kept::kError;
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
    for (size_t i = 0; i < trusted && found == Found::kNo; ++i) {
      const std::string name = object.fileBase + "." + std::to_string(creators[i]);
      std::optional<MutexFile> candidate = creators[i] == self ? TakeKeptFile(root.fd, name) : std::nullopt;
      MutexAccess written;
      if (candidate && !HeaderMatches(*reinterpret_cast<const Header*>(candidate->page), object.canonical, &written)) {
        DropMutexFile(*candidate);  // a hash that two names share: the look-up decides
        candidate.reset();
      }
      if (!candidate) {
        found = OpenExisting(root.fd, name, creators[i], object.canonical, file, error);
        if (found != Found::kGone) continue;
        candidate = *file;
      }
      switch (Reopen(*candidate, mayCreate, access, initialOwner, created, error)) {
        case Kept::kOpened:
          *file = *candidate;
          return true;
        case Kept::kGone:  // nothing under this name; kept for a later open
          if (std::optional<MutexFile> evicted = KeepFile(*candidate)) Discard(*evicted);
          found = Found::kNo;
          break;
        case Kept::kRemoved:
          DropMutexFile(*candidate);
          found = Found::kRetry;
          break;
        case Kept::kError:
          DropMutexFile(*candidate);
          return false;
      }
    }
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
  if (!file.writable) {
    close(file.fd);
  } else if (!SetPresence(file.fd, F_UNLCK, false)) {
    Discard(file);
  } else if (std::optional<MutexFile> unkept = KeepFile(file)) {
    Discard(*unkept);
  }
  file.fd = -1;
  file.page = nullptr;
}

void DropMutexFile(MutexFile& file) {
  if (file.page != nullptr) munmap(file.page, kFileSize);
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  file.page = nullptr;
}

bool LockMutexFile(const MutexFile& file, bool wait) {
  int result;
  do {
    result = flock(file.fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void UnlockMutexFile(const MutexFile& file) { flock(file.fd, LOCK_UN); }

bool HoldMarked(const MutexFile& file) { return file.page != nullptr && MarkOf(file).load() != 0; }

void MarkHold(const MutexFile& file, bool held) {
  if (file.page != nullptr) MarkOf(file).store(held ? static_cast<int32_t>(GetCurrentProcessId()) : 0);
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

void ForgetClosedMutexes() {
  for (MutexFile& file : TakeAllKeptFiles(false)) Discard(file);
}

namespace {

// The files kept at exit go with the process, as its last handles would have
// taken them.
struct ForgetAtExit {
  ~ForgetAtExit() {
    for (MutexFile& file : TakeAllKeptFiles(true)) Discard(file);
  }
} g_forgetAtExit;

}  // namespace

}  // namespace standin
