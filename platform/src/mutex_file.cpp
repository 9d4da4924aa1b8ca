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
#include "process_user.h"
#include "standin/named_mutex.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

constexpr int kMaxAttempts = 100;      // against a name created and removed over and over meanwhile
constexpr int kMaxJoinRounds = 100000;  // against a maker that never finishes (it would have to stall)

bool MayWrite(uid_t creator) {
  const uid_t self = ProcessUser();
  return self == 0 || self == creator;
}

mode_t ModeFor(DWORD everyone) { return everyone != 0 ? 0644 : 0600; }

bool Linked(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && status.st_nlink > 0;
}

// Removes the name when no other process has the file open and the file is
// still the one linked there; fd must be writable.
bool RemoveIfUnused(int rootFd, const std::string& name, int fd) {
  if (!LockByte(fd, kKeepByte, F_WRLCK, false)) return false;
  if (Linked(fd)) unlinkat(rootFd, name.c_str(), 0);
  return true;
}

// Removes the file if no process has it open, and closes it.
void Discard(MutexFile& file) {
  if (file.writable) RemoveIfUnused(file.rootFd, file.name, file.fd);
  DropMutexFile(file);
}

MutexFileHeader& HeaderOf(const MutexFile& file) { return *reinterpret_cast<MutexFileHeader*>(file.page); }

// The access fields change when a create makes the mutex anew with other
// rights, while keepers of the file may read them.
MutexAccess AccessWritten(const MutexFile& file) {
  MutexFileHeader& header = HeaderOf(file);
  return {std::atomic_ref<uint32_t>(header.creatorAccess).load(),
          std::atomic_ref<uint32_t>(header.everyoneAccess).load()};
}

}  // namespace

bool NamesMutex(const MutexFile& file, const std::string& canonical) {
  const MutexFileHeader& header = *reinterpret_cast<const MutexFileHeader*>(file.page);
  return header.magic == kMutexFileMagic && header.layout == kMutexFileLayout &&
         header.nameLength == canonical.size() && std::memcmp(header.name, canonical.data(), canonical.size()) == 0;
}

namespace {

// After a process stopped counting in `opened`: if that left no slot and
// guests may still have the mutex open, the guests' bit keeps it alive.
void KeepAliveForGuests(const MutexFile& file, uint64_t left) {
  if ((left & (kSlotBits | kGuestsBit)) != 0 || AccessWritten(file).everyone == 0) return;
  if (GuestsPresent(file)) OpenedWord(file.page).fetch_or(kGuestsBit);
}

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
    if (opened.compare_exchange_weak(value, cleared)) {
      KeepAliveForGuests(file, cleared);
      break;
    }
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
void MakeAnew(MutexFile& file, MutexAccess access, bool initialOwner) {
  const MutexAccess written = AccessWritten(file);
  if (written.creator != access.creator || written.everyone != access.everyone) {
    MutexFileHeader& header = HeaderOf(file);
    std::atomic_ref<uint32_t>(header.creatorAccess).store(access.creator);
    std::atomic_ref<uint32_t>(header.everyoneAccess).store(access.everyone);
    if (ModeFor(written.everyone) != ModeFor(access.everyone)) fchmod(file.fd, ModeFor(access.everyone));
  }
  OwnerWord(file.page).store(initialOwner ? static_cast<uint32_t>(file.slot) + 1 : 0);
  AbandonedWord(file.page).store(0);
}

enum class Joined { kJoined, kCreated, kNotFound, kError };

// A process of the creator's user, with its slot, counts itself in: the
// mutex exists while a living process's bit is set (or guests keep it), and
// a create that finds none makes it anew.
Joined Join(MutexFile& file, bool mayCreate, MutexAccess access, bool initialOwner) {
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
    if ((value & kGuestsBit) != 0) {
      if (GuestsPresent(file)) {
        if (opened.compare_exchange_strong(value, value | mine)) return Joined::kJoined;
      } else if (opened.compare_exchange_strong(value, 0)) {
        KeepAliveForGuests(file, 0);  // one that came meanwhile counts
      }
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

// A guest marks its presence first and then looks for someone who has the
// mutex open: a process of the creator's user that is alive, or another
// guest. Counting out goes the other way round, so one of the two sees the
// other.
Joined JoinAsGuest(MutexFile& file) {
  if (!LockByte(file.fd, kGuestByte, F_RDLCK, false)) return Joined::kError;
  bool found = ByteLockedByOthers(file.fd, kGuestByte);
  for (uint64_t rest = OpenedWord(file.page).load() & kSlotBits; rest != 0 && !found; rest &= rest - 1)
    found = ByteLockedByOthers(file.fd, kSlotByte + __builtin_ctzll(rest));
  if (found) return Joined::kJoined;
  LockByte(file.fd, kGuestByte, F_UNLCK, false);
  return Joined::kNotFound;
}

DWORD ErrorOf(int code) {
  if (code == EMFILE || code == ENFILE) return ERROR_TOO_MANY_OPEN_FILES;
  return code == EACCES || code == EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
}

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
  if (ProcessUser() == 0 && RemoveEntry(rootFd, name)) return Found::kRetry;
  *error = ERROR_ACCESS_DENIED;
  return Found::kError;
}

bool MapPage(MutexFile* file) {
  const int protection = file->writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* page = mmap(nullptr, kMutexFileSize, protection, MAP_SHARED, file->fd, 0);
  if (page == MAP_FAILED) return false;
  file->page = static_cast<unsigned char*>(page);
  return true;
}

// Opens the file of user creator's under name, holding its keep lock.
Found OpenExisting(int rootFd, const std::string& name, uid_t creator, const std::string& canonical, MutexFile* file,
                   DWORD* error) {
  const bool writable = MayWrite(creator);
  const int fd = openat(rootFd, name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Found::kNo;
    if (errno == ELOOP || errno == EISDIR) return Impostor(rootFd, name, error);
    *error = ErrorOf(errno);
    return Found::kError;
  }
  struct stat status;
  if (!LockByte(fd, kKeepByte, F_RDLCK, true) || fstat(fd, &status) != 0) {
    close(fd);
    *error = ERROR_GEN_FAILURE;
    return Found::kError;
  }
  if (!S_ISREG(status.st_mode) || status.st_uid != creator) {
    close(fd);
    return Impostor(rootFd, name, error);
  }
  if (status.st_nlink == 0) {  // removed meanwhile, its last user gone
    close(fd);
    return Found::kRetry;
  }
  MutexFile found;
  found.fd = fd;
  found.rootFd = rootFd;
  found.name = name;
  found.writable = writable;
  found.creator = creator;
  if (status.st_size < static_cast<off_t>(kMutexFileSize) || !MapPage(&found) || !NamesMutex(found, canonical)) {
    // Not one of ours, or a hash that two names share: never this mutex.
    const bool removed = writable && RemoveIfUnused(rootFd, name, fd);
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

enum class Made { kYes, kNameTaken, kError };

Made CreateNew(int rootFd, const std::string& name, const std::string& canonical, MutexAccess access,
               bool initialOwner, MutexFile* file, DWORD* error) {
  const int fd = openat(rootFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = ErrorOf(errno);
    return Made::kError;
  }
  MutexFile made;
  made.fd = fd;
  made.rootFd = rootFd;
  made.name = name;
  made.writable = true;
  made.creator = ProcessUser();
  made.access = access;
  made.slot = 0;
  // Readable by others only where the descriptor grants them something;
  // fchmod is not subject to the umask.
  const bool ready = ftruncate(fd, kMutexFileSize) == 0 && fchmod(fd, ModeFor(access.everyone)) == 0 &&
                     MapPage(&made) && LockByte(fd, kKeepByte, F_RDLCK, false) &&
                     LockByte(fd, kSlotByte, F_WRLCK, false);
  if (ready) {
    MutexFileHeader& header = HeaderOf(made);
    header.magic = kMutexFileMagic;
    header.layout = kMutexFileLayout;
    header.creatorAccess = access.creator;
    header.everyoneAccess = access.everyone;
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

}  // namespace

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

bool ByteLockedByOthers(int fd, off_t byte) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

bool GuestsPresent(const MutexFile& file) { return ByteLockedByOthers(file.fd, kGuestByte); }

bool ReclaimDeadSlot(const MutexFile& file, int slot) {
  if (slot == file.slot) return false;  // the lock would only be taken again
  if (!LockByte(file.fd, kSlotByte + slot, F_WRLCK, false)) return false;
  ClearGoneSlot(file, slot);
  LockByte(file.fd, kSlotByte + slot, F_UNLCK, false);
  return true;
}

bool OpenMutexFile(const MachineRoot& root, const ObjectName& object, bool mayCreate, MutexAccess access,
                   bool initialOwner, MutexFile* file, bool* created, DWORD* error) {
  const uid_t self = ProcessUser();
  const struct {
    uid_t creator;
    const std::string& name;
  } trusted[] = {{0, object.rootFile}, {self, object.ownFile}};
  const size_t candidates = self == 0 ? 1 : 2;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    Found found = Found::kNo;
    for (size_t i = 0; i < candidates && found == Found::kNo; ++i) {
      const std::string& name = trusted[i].name;
      MutexFile candidate;
      bool kept = false;
      if (!mayCreate && trusted[i].creator == self && KeptFileShowsNoMutex(root.fd, name, object.canonical)) continue;
      if (trusted[i].creator == self) {
        if (std::optional<MutexFile> keptFile = TakeKeptFile(root.fd, name)) {
          candidate = std::move(*keptFile);
          kept = true;
        }
      }
      if (kept && !NamesMutex(candidate, object.canonical)) {
        DropMutexFile(candidate);  // a hash that two names share: the look-up decides
        kept = false;
      }
      if (!kept) {
        found = OpenExisting(root.fd, name, trusted[i].creator, object.canonical, &candidate, error);
        if (found != Found::kYes) continue;
        if (candidate.writable && !ClaimSlot(candidate)) {
          DropMutexFile(candidate);
          *error = ERROR_NO_SYSTEM_RESOURCES;  // every slot belongs to a living process
          return false;
        }
      }
      const Joined joined = candidate.Guest() ? JoinAsGuest(candidate)
                                               : Join(candidate, mayCreate, access, initialOwner);
      switch (joined) {
        case Joined::kJoined:
        case Joined::kCreated:
          candidate.access = AccessWritten(candidate);
          *created = joined == Joined::kCreated;
          *file = std::move(candidate);
          return true;
        case Joined::kNotFound:  // nothing under this name; kept for a later open
          if (!candidate.writable) {
            DropMutexFile(candidate);
          } else if (std::optional<MutexFile> evicted = KeepFile(std::move(candidate))) {
            Discard(*evicted);
          }
          found = Found::kNo;
          break;
        case Joined::kError:
          DropMutexFile(candidate);
          *error = ERROR_GEN_FAILURE;
          return false;
      }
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
    const Made made = CreateNew(root.fd, object.ownFile, object.canonical, access, initialOwner, file, error);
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
  if (file.Guest()) {
    DropMutexFile(file);  // its locks go with the descriptor
    return;
  }
  const uint64_t mine = uint64_t{1} << file.slot;
  KeepAliveForGuests(file, OpenedWord(file.page).fetch_and(~mine) & ~mine);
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

void SweepDeadObjects(const MachineRoot& root) {
  const int listing = openat(root.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  const uid_t self = ProcessUser();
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
