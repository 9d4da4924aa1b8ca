#include "mutex_open.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mutex_file_cache.h"
#include "mutex_join.h"
#include "mutex_slots.h"
#include "standin/named_mutex.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

constexpr int kMaxAttempts = 100;  // against a name created and removed over and over meanwhile

// What one candidate for the file gave: the answer, nothing (the next
// candidate is asked), or a name that changed meanwhile (the look-up starts
// again).
struct Verdict {
  enum Kind { kAnswer, kNothing, kAgain } kind;
  MutexOpened answer;
};

Verdict Answer(MutexFile file, bool created) { return {Verdict::kAnswer, {std::move(file), created, ERROR_SUCCESS}}; }
Verdict Failure(DWORD error) { return {Verdict::kAnswer, {std::nullopt, false, error}}; }
Verdict Nothing() { return {Verdict::kNothing, {}}; }
Verdict Again() { return {Verdict::kAgain, {}}; }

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

// Out of descriptors, the look-up is tried again once the kept ones are
// given back.
Verdict AfterError(DWORD error) {
  if (error == ERROR_TOO_MANY_OPEN_FILES) {
    const std::vector<MutexFile> kept = TakeAllKeptFiles(false);
    for (MutexFile each : kept) DiscardMutexFile(each);
    if (!kept.empty()) return Again();
  }
  return Failure(error);
}

// The process counts itself in on a file it holds a slot of.
Verdict JoinFile(MutexFile file, const MutexRequest& request) {
  const Joined joined = Join(file, request);
  if (joined == Joined::kJoined || joined == Joined::kCreated) {
    file.access = AccessWritten(file);
    return Answer(std::move(file), joined == Joined::kCreated);
  }
  if (joined == Joined::kError) {
    DropMutexFile(file);
    return Failure(ERROR_GEN_FAILURE);
  }
  // Nothing under this name: the file is kept for a later open.
  if (std::optional<MutexFile> evicted = KeepFile(std::move(file))) DiscardMutexFile(*evicted);
  return Failure(ERROR_FILE_NOT_FOUND);
}

// The file this process kept when it closed the mutex, with its slot.
Verdict FromKeptFile(const MutexRequest& request) {
  const ObjectName& object = request.object;
  if (!request.mayCreate && KeptFileShowsNoMutex(request.root.fd, object.file, object.canonical))
    return Failure(ERROR_FILE_NOT_FOUND);
  std::optional<MutexFile> kept = TakeKeptFile(request.root.fd, object.file);
  if (!kept) return Nothing();
  if (!NamesMutex(*kept, object.canonical)) {
    DropMutexFile(*kept);  // a hash that two names share: the look-up decides
    return Nothing();
  }
  return JoinFile(std::move(*kept), request);
}

// Something other than a mutex file under the name (the user's own, or
// root's doing): a link, a fifo or an empty directory goes.
Verdict RemoveStray(const MutexRequest& request) {
  const char* name = request.object.file.c_str();
  if (unlinkat(request.root.fd, name, 0) == 0 || (errno == EISDIR && unlinkat(request.root.fd, name, AT_REMOVEDIR) == 0))
    return Again();
  return Failure(ERROR_ACCESS_DENIED);
}

bool MapPage(MutexFile& file) {
  void* page = mmap(nullptr, kMutexFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
  if (page == MAP_FAILED) return false;
  file.page = static_cast<unsigned char*>(page);
  return true;
}

// The file of another process under the name, opened holding its keep lock,
// then a slot of it.
Verdict FromExistingFile(const MutexRequest& request) {
  const int rootFd = request.root.fd;
  const std::string& name = request.object.file;
  const int fd = openat(rootFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Nothing();
    if (errno == ELOOP || errno == EISDIR) return RemoveStray(request);
    return AfterError(ErrorOf(errno));
  }
  struct stat status;
  if (!LockByte(fd, kKeepByte, F_RDLCK, true) || fstat(fd, &status) != 0) {
    close(fd);
    return Failure(ERROR_GEN_FAILURE);
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    return RemoveStray(request);
  }
  if (status.st_nlink == 0) {  // removed meanwhile, its last user gone
    close(fd);
    return Again();
  }
  MutexFile found{.fd = fd, .rootFd = rootFd, .name = name};
  if (status.st_size < static_cast<off_t>(kMutexFileSize) || !MapPage(found) ||
      !NamesMutex(found, request.object.canonical)) {
    // Not one of ours, or a hash that two names share: never this mutex.
    const bool removed = RemoveIfUnused(rootFd, name, fd);
    DropMutexFile(found);
    return removed ? Again() : Failure(ERROR_INVALID_HANDLE);
  }
  if (!ClaimSlot(found)) {
    DropMutexFile(found);
    return Failure(ERROR_NO_SYSTEM_RESOURCES);  // every slot belongs to a living process
  }
  return JoinFile(std::move(found), request);
}

// The file's space, claimed before it is mapped: a full file system is an
// error here, never a signal at the first write through the mapping.
bool ClaimSpace(int fd) {
  const int code = posix_fallocate(fd, 0, kMutexFileSize);
  if (code != 0) errno = code;
  return code == 0;
}

// A nameless file holding the made mutex, locked as its maker's; errno
// tells why there is none.
std::optional<MutexFile> WriteNewFile(const MutexRequest& request) {
  const int fd = openat(request.root.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  MutexFile made{.fd = fd, .rootFd = request.root.fd, .name = request.object.file, .access = request.access, .slot = 0};
  if (!ClaimSpace(fd) || !MapPage(made) || !LockByte(fd, kKeepByte, F_RDLCK, false) ||
      !LockByte(fd, kSlotByte, F_WRLCK, false)) {
    const int code = errno;
    DropMutexFile(made);
    errno = code;
    return std::nullopt;
  }
  const std::string& canonical = request.object.canonical;
  MutexFileHeader& header = HeaderOf(made);
  header.magic = kMutexFileMagic;
  header.layout = kMutexFileLayout;
  header.access = request.access;
  header.nameLength = static_cast<uint32_t>(canonical.size());
  std::memcpy(header.name, canonical.data(), canonical.size());
  OpenedWord(made.page).store(1);
  OwnerWord(made.page).store(request.initialOwner ? 1 : 0);
  return made;
}

// Publishes a complete file: a nameless one is written, locked and only
// then linked into place.
bool Publish(const MutexFile& file) {
  static std::atomic<bool> emptyPathWorks{true};  // needs CAP_DAC_READ_SEARCH
  if (emptyPathWorks && linkat(file.fd, "", file.rootFd, file.name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  emptyPathWorks = false;
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
  return linkat(AT_FDCWD, self.c_str(), file.rootFd, file.name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A file made anew under the name, when the request may create.
Verdict FromNewFile(const MutexRequest& request) {
  if (!request.mayCreate) return Failure(ERROR_FILE_NOT_FOUND);
  std::optional<MutexFile> made = WriteNewFile(request);
  if (!made) return AfterError(ErrorOf(errno));
  if (Publish(*made)) return Answer(std::move(*made), true);
  const int code = errno;
  DropMutexFile(*made);
  return code == EEXIST ? Again() : AfterError(ErrorOf(code));
}

}  // namespace

MutexOpened OpenMutexFile(const MutexRequest& request) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    for (Verdict (*candidate)(const MutexRequest&) : {FromKeptFile, FromExistingFile, FromNewFile}) {
      Verdict verdict = candidate(request);
      if (verdict.kind == Verdict::kAnswer) return std::move(verdict.answer);
      if (verdict.kind == Verdict::kAgain) break;
    }
  }
  return Failure(ERROR_GEN_FAILURE).answer;
}

void CloseMutexFile(MutexFile& file) {
  if (file.fd < 0) return;
  OpenedWord(file.page).fetch_and(~(uint64_t{1} << file.slot));
  if (std::optional<MutexFile> unkept = KeepFile(std::move(file))) DiscardMutexFile(*unkept);
  file.fd = -1;
  file.page = nullptr;
}

void ForgetClosedMutexes() {
  for (MutexFile& file : TakeAllKeptFiles(false)) DiscardMutexFile(file);
}

namespace {

// The files kept at exit go with the process, as its last handles would have
// taken them.
struct ForgetAtExit {
  ~ForgetAtExit() {
    for (MutexFile& file : TakeAllKeptFiles(true)) DiscardMutexFile(file);
  }
} g_forgetAtExit;

}  // namespace

}  // namespace standin
