#include "mutex_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "mutex_file_cache.h"
#include "mutex_hold.h"
#include "mutex_page.h"
#include "standin/named_mutex.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

constexpr int kMaxAttempts = 100;       // against a name created and removed over and over meanwhile
constexpr int kMaxJoinRounds = 100000;  // against a maker that never finishes (it would have to stall)

// Open file description locks on one byte of the file.
bool LockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int result;
  do {
    result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool Linked(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && status.st_nlink > 0;
}

// Removes the name when no other process has the file open and the file is
// still the one linked there.
bool RemoveIfUnused(int rootFd, const std::string& name, int fd) {
  if (!LockByte(fd, kKeepByte, F_WRLCK, false)) return false;
  if (Linked(fd)) unlinkat(rootFd, name.c_str(), 0);
  return true;
}

// Removes the file if no process has it open, and closes it.
void Discard(MutexFile& file) {
  RemoveIfUnused(file.rootFd, file.name, file.fd);
  DropMutexFile(file);
}

MutexFileHeader& HeaderOf(const MutexFile& file) { return *reinterpret_cast<MutexFileHeader*>(file.page); }

// The access field changes when a create makes the mutex anew with other
// rights, while keepers of the file may read it.
DWORD AccessWritten(const MutexFile& file) { return std::atomic_ref<uint32_t>(HeaderOf(file).access).load(); }

// Clears a slot whose process has gone, with the slot's lock held: its
// bit, the making it may have left unfinished, and its hold, which becomes
// an abandonment.
void ClearGoneSlot(const MutexFile& file, int slot) {
  const uint64_t bit = uint64_t{1} << slot;
  std::atomic_ref<uint64_t> opened = OpenedWord(file.page);
  uint64_t value = opened.load();
  while ((value & bit) != 0) {
    uint64_t cleared = value & ~bit;
    if ((value & kCreatingBit) != 0 && (value & kSlotBits) == bit) cleared &= ~kCreatingBit;
    if (opened.compare_exchange_weak(value, cleared)) break;
  }
  std::atomic_ref<uint32_t> owner = OwnerWord(file.page);
  uint32_t held = owner.load();
  while ((held & ~kWaitersBit) == static_cast<uint32_t>(slot) + 1) {
    AbandonedWord(file.page).store(1);
    if (owner.compare_exchange_weak(held, 0)) {
      if ((held & kWaitersBit) != 0) WakeOwnerWaiters(file);
      break;
    }
  }
}

// Takes the first slot no living process owns, keeping its lock.
bool ClaimSlot(MutexFile& file) {
  for (int slot = 0; slot < kMutexSlots; ++slot)
    if (LockByte(file.fd, kSlotByte + slot, F_WRLCK, false)) {
      ClearGoneSlot(file, slot);
      file.slot = slot;
      return true;
    }
  return false;
}

// With the making bit set and this process alone counting: the mutex
// starts afresh, with the rights asked for.
void MakeAnew(MutexFile& file, DWORD access, bool initialOwner) {
  if (AccessWritten(file) != access) std::atomic_ref<uint32_t>(HeaderOf(file).access).store(access);
  OwnerWord(file.page).store(initialOwner ? static_cast<uint32_t>(file.slot) + 1 : 0);
  AbandonedWord(file.page).store(0);
}

enum class Joined { kJoined, kCreated, kNotFound, kError };

// The process, with its slot, counts itself in: the mutex exists while a
// living process's bit is set, and a create that finds none makes it anew.
Joined Join(MutexFile& file, bool mayCreate, DWORD access, bool initialOwner) {
  const uint64_t mine = uint64_t{1} << file.slot;
  std::atomic_ref<uint64_t> opened = OpenedWord(file.page);
  for (int round = 0; round < kMaxJoinRounds; ++round) {
    uint64_t value = opened.load();
    if ((value & kCreatingBit) != 0) {
      if ((value & kSlotBits) == 0) {
        opened.compare_exchange_strong(value, value & ~kCreatingBit);  // no maker: nothing is being made
      } else if (!ReclaimDeadSlot(file, __builtin_ctzll(value & kSlotBits))) {
        sched_yield();
      }
      continue;
    }
    if ((value & kSlotBits) != 0) {
      bool living = false;
      for (uint64_t rest = value & kSlotBits; rest != 0 && !living; rest &= rest - 1)
        living = !ReclaimDeadSlot(file, __builtin_ctzll(rest));
      if (living && opened.compare_exchange_strong(value, value | mine)) return Joined::kJoined;
      continue;
    }
    if (!mayCreate) return Joined::kNotFound;
    if (!opened.compare_exchange_strong(value, mine | kCreatingBit)) continue;
    MakeAnew(file, access, initialOwner);
    opened.fetch_and(~kCreatingBit);
    return Joined::kCreated;
  }
  return Joined::kError;
}

DWORD ErrorOf(int code) {
  switch (code) {
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return ERROR_GEN_FAILURE;
  }
}

enum class Found { kYes, kNo, kRetry, kError };

// Something other than a mutex file under the name (the user's own, or
// root's doing): a link, a fifo or an empty directory goes.
Found RemoveStray(int rootFd, const std::string& name, DWORD* error) {
  if (unlinkat(rootFd, name.c_str(), 0) == 0 || (errno == EISDIR && unlinkat(rootFd, name.c_str(), AT_REMOVEDIR) == 0))
    return Found::kRetry;
  *error = ERROR_ACCESS_DENIED;
  return Found::kError;
}

bool MapPage(MutexFile* file) {
  void* page = mmap(nullptr, kMutexFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, 0);
  if (page == MAP_FAILED) return false;
  file->page = static_cast<unsigned char*>(page);
  return true;
}

// Opens the file under name, holding its keep lock.
Found OpenExisting(int rootFd, const std::string& name, const std::string& canonical, MutexFile* file, DWORD* error) {
  const int fd = openat(rootFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Found::kNo;
    if (errno == ELOOP || errno == EISDIR) return RemoveStray(rootFd, name, error);
    *error = ErrorOf(errno);
    return Found::kError;
  }
  struct stat status;
  if (!LockByte(fd, kKeepByte, F_RDLCK, true) || fstat(fd, &status) != 0) {
    close(fd);
    *error = ERROR_GEN_FAILURE;
    return Found::kError;
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    return RemoveStray(rootFd, name, error);
  }
  if (status.st_nlink == 0) {  // removed meanwhile, its last user gone
    close(fd);
    return Found::kRetry;
  }
  MutexFile found;
  found.fd = fd;
  found.rootFd = rootFd;
  found.name = name;
  if (status.st_size < static_cast<off_t>(kMutexFileSize) || !MapPage(&found) || !NamesMutex(found, canonical)) {
    // Not one of ours, or a hash that two names share: never this mutex.
    const bool removed = RemoveIfUnused(rootFd, name, fd);
    DropMutexFile(found);
    if (removed) return Found::kRetry;
    *error = ERROR_INVALID_HANDLE;
    return Found::kError;
  }
  *file = found;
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

// The file's space, claimed before it is mapped: a full file system is an
// error here, never a signal at the first write through the mapping.
bool ClaimSpace(int fd) {
  const int code = posix_fallocate(fd, 0, kMutexFileSize);
  if (code != 0) errno = code;
  return code == 0;
}

enum class Made { kYes, kNameTaken, kError };

Made CreateNew(int rootFd, const std::string& name, const std::string& canonical, DWORD access, bool initialOwner,
               MutexFile* file, DWORD* error) {
  const int fd = openat(rootFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = ErrorOf(errno);
    return Made::kError;
  }
  MutexFile made;
  made.fd = fd;
  made.rootFd = rootFd;
  made.name = name;
  made.access = access;
  made.slot = 0;
  const bool ready = ClaimSpace(fd) && MapPage(&made) && LockByte(fd, kKeepByte, F_RDLCK, false) &&
                     LockByte(fd, kSlotByte, F_WRLCK, false);
  if (ready) {
    MutexFileHeader& header = HeaderOf(made);
    header.magic = kMutexFileMagic;
    header.layout = kMutexFileLayout;
    header.access = access;
    header.nameLength = static_cast<uint32_t>(canonical.size());
    std::memcpy(header.name, canonical.data(), canonical.size());
    OpenedWord(made.page).store(1);
    OwnerWord(made.page).store(initialOwner ? 1 : 0);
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

// Whether a failed open may be tried again once the kept descriptors are
// given back.
bool FreedDescriptors(DWORD error) {
  if (error != ERROR_TOO_MANY_OPEN_FILES) return false;
  const std::vector<MutexFile> kept = TakeAllKeptFiles(false);
  for (MutexFile each : kept) Discard(each);
  return !kept.empty();
}

// The file of name, kept by this process or opened anew with a slot.
Found FindFile(int rootFd, const ObjectName& object, MutexFile* file, DWORD* error) {
  if (std::optional<MutexFile> kept = TakeKeptFile(rootFd, object.file)) {
    if (NamesMutex(*kept, object.canonical)) {
      *file = std::move(*kept);
      return Found::kYes;
    }
    DropMutexFile(*kept);  // a hash that two names share: the look-up decides
  }
  const Found found = OpenExisting(rootFd, object.file, object.canonical, file, error);
  if (found == Found::kYes && !ClaimSlot(*file)) {
    DropMutexFile(*file);
    *error = ERROR_NO_SYSTEM_RESOURCES;  // every slot belongs to a living process
    return Found::kError;
  }
  return found;
}

}  // namespace

bool NamesMutex(const MutexFile& file, const std::string& canonical) {
  const MutexFileHeader& header = HeaderOf(file);
  return header.magic == kMutexFileMagic && header.layout == kMutexFileLayout &&
         header.nameLength == canonical.size() && std::memcmp(header.name, canonical.data(), canonical.size()) == 0;
}

bool ReclaimDeadSlot(const MutexFile& file, int slot) {
  if (slot == file.slot) return false;  // the lock would only be taken again
  if (!LockByte(file.fd, kSlotByte + slot, F_WRLCK, false)) return false;
  ClearGoneSlot(file, slot);
  LockByte(file.fd, kSlotByte + slot, F_UNLCK, false);
  return true;
}

bool OpenMutexFile(const MachineRoot& root, const ObjectName& object, bool mayCreate, DWORD access,
                   bool initialOwner, MutexFile* file, bool* created, DWORD* error) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (!mayCreate && KeptFileShowsNoMutex(root.fd, object.file, object.canonical)) {
      *error = ERROR_FILE_NOT_FOUND;
      return false;
    }
    MutexFile candidate;
    const Found found = FindFile(root.fd, object, &candidate, error);
    if (found == Found::kYes) {
      const Joined joined = Join(candidate, mayCreate, access, initialOwner);
      if (joined == Joined::kJoined || joined == Joined::kCreated) {
        candidate.access = AccessWritten(candidate);
        *created = joined == Joined::kCreated;
        *file = std::move(candidate);
        return true;
      }
      if (joined == Joined::kError) {
        DropMutexFile(candidate);
        *error = ERROR_GEN_FAILURE;
        return false;
      }
      // Nothing under this name: the file is kept for a later open.
      if (std::optional<MutexFile> evicted = KeepFile(std::move(candidate))) Discard(*evicted);
      *error = ERROR_FILE_NOT_FOUND;
      return false;
    }
    if (found == Found::kError) {
      if (FreedDescriptors(*error)) continue;
      return false;
    }
    if (found == Found::kRetry) continue;
    if (!mayCreate) {
      *error = ERROR_FILE_NOT_FOUND;
      return false;
    }
    const Made made = CreateNew(root.fd, object.file, object.canonical, access, initialOwner, file, error);
    if (made == Made::kYes) {
      *created = true;
      return true;
    }
    if (made == Made::kError && !FreedDescriptors(*error)) return false;
  }
  *error = ERROR_GEN_FAILURE;
  return false;
}

void CloseMutexFile(MutexFile& file) {
  if (file.fd < 0) return;
  OpenedWord(file.page).fetch_and(~(uint64_t{1} << file.slot));
  if (std::optional<MutexFile> unkept = KeepFile(std::move(file))) Discard(*unkept);
  file.fd = -1;
  file.page = nullptr;
}

void DropMutexFile(MutexFile& file) {
  if (file.page != nullptr) munmap(file.page, kMutexFileSize);
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  file.page = nullptr;
}

// Only files that carry the mark of a mutex file: the root may hold other
// things of the user's (a token server's socket folder, say).
void SweepDeadObjects(const MachineRoot& root) {
  const int listing = openat(root.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)) continue;
    const int fd = openat(root.fd, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    uint32_t magic = 0;
    if (pread(fd, &magic, sizeof magic, 0) == sizeof magic && magic == kMutexFileMagic)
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
