#include "mutex_object.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "mutex_name.h"
#include "win32/kernel32.h"

namespace standin {

namespace {
constexpr uint32_t kMagic = 0x564D5458;  // "VMTX"
constexpr size_t kMaxUsers = 64;
constexpr int kMaxAttempts = 100;  // against a name created and removed over and over meanwhile

// The kept id: the user table is walked often, and getpid is a system call.
int32_t ThisProcess() { return static_cast<int32_t>(GetCurrentProcessId()); }
}  // namespace

struct SharedMutexState {
  uint32_t magic;
  uint32_t layout;          // sizeof(SharedMutexState) of the creator
  pthread_mutex_t guard;    // robust, guards the bookkeeping below
  pthread_mutex_t mutex;    // the Win32 mutex: robust, recursive
  uint32_t creatorUid;
  uint32_t creatorAccess;   // granted to the creating user
  uint32_t everyoneAccess;  // granted to users other than the creator
  uint32_t removed;         // the name has been unlinked; open it anew
  uint32_t untrackedUsers;  // processes that found the table full
  int32_t ownerPid;         // owner of mutex and its takes; written by the owner
  int32_t ownerTid;
  uint32_t recursion;
  struct User {
    int32_t pid;
    uint32_t count;
  } users[kMaxUsers];
  uint32_t nameLength;
  char name[kMaxObjectName + 1];
};

namespace {

bool InitMutex(pthread_mutex_t* mutex, int type) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  const bool ok = pthread_mutexattr_settype(&attributes, type) == 0 &&
                  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

bool InitState(SharedMutexState* state, const std::string& name, MutexAccess access) {
  std::memset(state, 0, sizeof *state);
  state->magic = kMagic;
  state->layout = sizeof *state;
  state->creatorUid = static_cast<uint32_t>(geteuid());
  state->creatorAccess = access.creator;
  state->everyoneAccess = access.everyone;
  state->users[0] = {static_cast<int32_t>(ThisProcess()), 1};
  state->nameLength = static_cast<uint32_t>(name.size());
  std::memcpy(state->name, name.data(), name.size());
  return InitMutex(&state->guard, PTHREAD_MUTEX_NORMAL) && InitMutex(&state->mutex, PTHREAD_MUTEX_RECURSIVE);
}

SharedMutexState* Map(int fd) {
  void* memory = mmap(nullptr, sizeof(SharedMutexState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<SharedMutexState*>(memory);
}

void Unmap(SharedMutexState* state) { munmap(state, sizeof *state); }

// Holds the bookkeeping guard; a process that died holding it left nothing
// worse than a count that the pruning below puts right.
class GuardLock {
 public:
  explicit GuardLock(SharedMutexState* state) : guard_(&state->guard) {
    if (pthread_mutex_lock(guard_) == EOWNERDEAD) pthread_mutex_consistent(guard_);
  }
  ~GuardLock() { pthread_mutex_unlock(guard_); }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;

 private:
  pthread_mutex_t* guard_;
};

int32_t ThisThread() { return static_cast<int32_t>(syscall(SYS_gettid)); }

int32_t Load(const int32_t* field) { return __atomic_load_n(field, __ATOMIC_ACQUIRE); }
void Store(int32_t* field, int32_t value) { __atomic_store_n(field, value, __ATOMIC_RELEASE); }

// Records one more take by the calling thread, which owns the mutex; after
// an owner died, its takes no longer count.
void RecordTake(SharedMutexState* state, bool ownerDied) {
  if (ownerDied || state->recursion == 0) {
    state->recursion = 0;
    Store(&state->ownerTid, ThisThread());
    Store(&state->ownerPid, ThisProcess());
  }
  ++state->recursion;
}

bool IsDead(int32_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

void PruneDeadUsers(SharedMutexState* state) {
  for (auto& user : state->users)
    if (user.pid != 0 && user.pid != ThisProcess() && IsDead(user.pid)) user = {0, 0};
}

// Adds the calling process as a user; false when the table is full and it
// was counted among the untracked users instead.
bool AddUser(SharedMutexState* state) {
  PruneDeadUsers(state);
  const int32_t self = ThisProcess();
  for (auto& user : state->users)
    if (user.pid == self) {
      ++user.count;
      return true;
    }
  for (auto& user : state->users)
    if (user.pid == 0) {
      user = {self, 1};
      return true;
    }
  ++state->untrackedUsers;
  return false;
}

void RemoveUser(SharedMutexState* state, bool tracked) {
  if (!tracked) {
    if (state->untrackedUsers > 0) --state->untrackedUsers;
  } else {
    for (auto& user : state->users)
      if (user.pid == ThisProcess() && --user.count == 0) user = {0, 0};
  }
  PruneDeadUsers(state);
}

bool HasUsers(const SharedMutexState* state) {
  if (state->untrackedUsers > 0) return true;
  for (const auto& user : state->users)
    if (user.pid != 0) return true;
  return false;
}

std::string ShmPath(const std::string& shmName) { return std::string(kShmDirectory) + shmName; }

enum class Found { kYes, kNo, kRetry, kError };

// Opens the published segment of that name and joins its users.
Found OpenExisting(const std::string& canonical, const std::string& shmName, SharedMutexState** mapped,
                   bool* tracked, DWORD* error) {
  const int fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ENOENT) return Found::kNo;
    *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
    return Found::kError;
  }
  struct stat status;
  SharedMutexState* state = nullptr;
  if (fstat(fd, &status) == 0 && static_cast<size_t>(status.st_size) >= sizeof(SharedMutexState)) state = Map(fd);
  close(fd);
  // A file that is not one of ours, or a hash that two names share, must
  // never pass for this mutex.
  if (state == nullptr || state->magic != kMagic || state->layout != sizeof *state ||
      state->nameLength != canonical.size() || std::memcmp(state->name, canonical.data(), canonical.size()) != 0) {
    if (state != nullptr) Unmap(state);
    *error = ERROR_INVALID_HANDLE;
    return Found::kError;
  }
  {
    GuardLock guard(state);
    if (state->removed == 0) {
      *tracked = AddUser(state);
      *mapped = state;
      return Found::kYes;
    }
  }
  Unmap(state);  // its last user let go meanwhile; the name may already be new
  return Found::kRetry;
}

enum class Made { kYes, kNameTaken, kError };

// Builds a segment under a temporary name and links it into place; a
// segment that is already there is left alone.
Made CreateNew(const std::string& canonical, const std::string& shmName, MutexAccess access, bool initialOwner,
               SharedMutexState** mapped, DWORD* error) {
  const std::string temporary = TemporaryShmName();
  const int fd = shm_open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
    return Made::kError;
  }
  SharedMutexState* state = ftruncate(fd, sizeof(SharedMutexState)) == 0 ? Map(fd) : nullptr;
  Made made = Made::kError;
  *error = ERROR_GEN_FAILURE;
  // Opened up to other users only once complete; fchmod is not subject to the umask.
  const mode_t mode = access.everyone != 0 ? 0666 : 0600;
  if (state != nullptr && InitState(state, canonical, access) && fchmod(fd, mode) == 0) {
    // Taken before anyone else can see it, so the creator is the first owner.
    if (initialOwner && pthread_mutex_lock(&state->mutex) == 0) RecordTake(state, false);
    if (link(ShmPath(temporary).c_str(), ShmPath(shmName).c_str()) == 0) {
      made = Made::kYes;
    } else if (errno == EEXIST) {
      made = Made::kNameTaken;
    }
    if (made != Made::kYes && initialOwner) {
      state->recursion = 0;
      pthread_mutex_unlock(&state->mutex);
    }
  }
  close(fd);
  shm_unlink(temporary.c_str());
  if (made == Made::kYes) {
    *mapped = state;
  } else if (state != nullptr) {
    Unmap(state);
  }
  return made;
}

}  // namespace

MutexObject::MutexObject(SharedMutexState* state, std::string shmName, bool tracked)
    : state_(state), shmName_(std::move(shmName)), tracked_(tracked), openedBy_(ThisProcess()) {}

MutexObject::~MutexObject() {
  if (!shmName_.empty() && openedBy_ == ThisProcess()) Detach();
  // A mutex that a thread of this process still owns stays mapped: the
  // thread's robust list points into it.
  if (!HeldInProcess()) Unmap(state_);
}

void MutexObject::Detach() {
  GuardLock guard(state_);
  RemoveUser(state_, tracked_);
  if (!HasUsers(state_)) {
    state_->removed = 1;
    shm_unlink(shmName_.c_str());
  }
}

std::shared_ptr<MutexObject> MutexObject::CreateUnnamed(bool initialOwner, DWORD* error) {
  void* memory = mmap(nullptr, sizeof(SharedMutexState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  auto* state = static_cast<SharedMutexState*>(memory);
  if (!InitState(state, "", MutexAccess{})) {
    Unmap(state);
    *error = ERROR_GEN_FAILURE;
    return nullptr;
  }
  if (initialOwner && pthread_mutex_lock(&state->mutex) == 0) RecordTake(state, false);
  return std::shared_ptr<MutexObject>(new MutexObject(state, "", false));
}

std::shared_ptr<MutexObject> MutexObject::OpenOrCreate(const std::string& canonicalName, const std::string& shmName,
                                                       bool mayCreate, MutexAccess access, bool initialOwner,
                                                       bool* created, DWORD* error) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    SharedMutexState* state = nullptr;
    bool tracked = true;
    const Found found = OpenExisting(canonicalName, shmName, &state, &tracked, error);
    if (found == Found::kYes) {
      *created = false;
      return std::shared_ptr<MutexObject>(new MutexObject(state, shmName, tracked));
    }
    if (found == Found::kError) return nullptr;
    if (found == Found::kRetry) continue;
    if (!mayCreate) {
      *error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    const Made made = CreateNew(canonicalName, shmName, access, initialOwner, &state, error);
    if (made == Made::kError) return nullptr;
    if (made == Made::kYes) {
      *created = true;
      return std::shared_ptr<MutexObject>(new MutexObject(state, shmName, true));
    }
  }
  *error = ERROR_GEN_FAILURE;
  return nullptr;
}

bool MutexObject::Grants(DWORD access) const {
  const DWORD granted = geteuid() == state_->creatorUid ? state_->creatorAccess : state_->everyoneAccess;
  return (access & ~granted) == 0;
}

WaitOutcome MutexObject::Wait(DWORD milliseconds, DWORD* error) {
  int result = 0;
  if (milliseconds == INFINITE) {
    result = pthread_mutex_lock(&state_->mutex);
  } else if (milliseconds == 0) {
    result = pthread_mutex_trylock(&state_->mutex);
  } else {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    result = pthread_mutex_clocklock(&state_->mutex, CLOCK_MONOTONIC, &deadline);
  }
  switch (result) {
    case 0:
      RecordTake(state_, false);
      return WaitOutcome::kAcquired;
    case EOWNERDEAD:
      pthread_mutex_consistent(&state_->mutex);
      RecordTake(state_, true);
      return WaitOutcome::kAbandoned;
    case EBUSY:
    case ETIMEDOUT:
      return WaitOutcome::kTimedOut;
    default:
      *error = ERROR_GEN_FAILURE;
      return WaitOutcome::kFailed;
  }
}

// The record is checked first: once unlocked, the fields belong to the next
// owner. pthread checks the ownership once more.
bool MutexObject::Release() {
  if (Load(&state_->ownerPid) != ThisProcess() || Load(&state_->ownerTid) != ThisThread() || state_->recursion == 0)
    return false;
  const uint32_t recursion = state_->recursion--;
  if (recursion == 1) {
    Store(&state_->ownerPid, 0);
    Store(&state_->ownerTid, 0);
  }
  if (pthread_mutex_unlock(&state_->mutex) == 0) return true;
  state_->recursion = recursion;
  Store(&state_->ownerTid, ThisThread());
  Store(&state_->ownerPid, ThisProcess());
  return false;
}

bool MutexObject::HeldInProcess() const { return Load(&state_->ownerPid) == ThisProcess(); }

}  // namespace standin
