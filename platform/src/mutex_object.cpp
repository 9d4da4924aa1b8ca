#include "mutex_object.h"

#include <time.h>

#include <chrono>
#include <vector>

#include "win32/kernel32.h"

namespace standin {
namespace {

pid_t ThisThread() { return static_cast<pid_t>(GetCurrentThreadId()); }

// The mutexes the calling thread owns, abandoned when it ends.
struct OwnedByThread {
  std::vector<std::weak_ptr<MutexObject>> mutexes;
  ~OwnedByThread() {
    const pid_t self = ThisThread();
    for (auto& weak : mutexes)
      if (auto mutex = weak.lock()) mutex->Abandon(self);
  }
};

thread_local OwnedByThread t_owned;

void Forget(const MutexObject* mutex) {
  auto& owned = t_owned.mutexes;
  for (auto it = owned.begin(); it != owned.end(); ++it)
    if (auto held = it->lock(); held == nullptr || held.get() == mutex) {
      owned.erase(it);
      return;
    }
}

// A finite wait for another process's hold: the kernel's lock has no
// timeout, so it is tried again every millisecond until the deadline.
bool PollUntil(const MutexFile& file, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (LockMutexFile(file, false)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

MutexObject::MutexObject(std::optional<MutexFile> file)
    : file_(std::move(file)), openedBy_(static_cast<pid_t>(GetCurrentProcessId())) {}

MutexObject::~MutexObject() {
  // A forked child leaves the file of an inherited object alone.
  if (file_ && OpenedByThisProcess()) CloseMutexFile(*file_);
}

std::shared_ptr<MutexObject> MutexObject::CreateUnnamed(bool initialOwner) {
  std::shared_ptr<MutexObject> mutex(new MutexObject(std::nullopt));
  if (initialOwner) mutex->BecomeOwner(ThisThread());
  return mutex;
}

std::shared_ptr<MutexObject> MutexObject::OpenOrCreate(const ObjectName& name, bool mayCreate, MutexAccess access,
                                                       bool initialOwner, bool* created, DWORD* error) {
  MutexFile file;
  if (!OpenMutexFile(name, mayCreate, access, initialOwner, &file, created, error)) return nullptr;
  std::shared_ptr<MutexObject> mutex(new MutexObject(file));
  if (*created && initialOwner) mutex->BecomeOwner(ThisThread());  // the file was locked before it was published
  return mutex;
}

bool MutexObject::Grants(DWORD access) const {
  if (!file_) return true;
  const DWORD granted = geteuid() == file_->creator ? file_->access.creator : file_->access.everyone;
  return (access & ~granted) == 0;
}

void MutexObject::BecomeOwner(pid_t thread) {
  ownerThread_ = thread;
  recursion_ = 1;
  // Pushed once per ownership, not per recursion. The pointer is weak, so the list keeps no mutex
  // alive.
  t_owned.mutexes.push_back(weak_from_this());
}

// With guard held and no thread of the process owning the mutex: takes the
// kernel's lock, letting go of guard meanwhile.
bool MutexObject::TakeKernelLock(DWORD milliseconds, std::unique_lock<std::mutex>& guard) {
  if (!file_) return true;
  taking_ = true;
  guard.unlock();
  bool taken;
  if (milliseconds == INFINITE) {
    taken = LockMutexFile(*file_, true);
  } else if (milliseconds == 0) {
    taken = LockMutexFile(*file_, false);
  } else {
    taken = PollUntil(*file_, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
  }
  guard.lock();
  taking_ = false;
  if (!taken) turn_.notify_one();
  return taken;
}

WaitOutcome MutexObject::Wait(DWORD milliseconds, DWORD* error) {
  const pid_t self = ThisThread();
  std::unique_lock<std::mutex> guard(lock_);
  if (ownerThread_ == self) {
    ++recursion_;
    return WaitOutcome::kAcquired;
  }
  const auto free = [&] { return ownerThread_ == 0 && !taking_; };
  if (milliseconds == INFINITE) {
    turn_.wait(guard, free);
  } else if (!turn_.wait_for(guard, std::chrono::milliseconds(milliseconds), free)) {
    return WaitOutcome::kTimedOut;
  }
  if (!TakeKernelLock(milliseconds, guard)) {
    if (milliseconds == INFINITE) *error = ERROR_GEN_FAILURE;
    return milliseconds == INFINITE ? WaitOutcome::kFailed : WaitOutcome::kTimedOut;
  }
  const bool abandoned = abandonedHere_ || (file_ && HoldMarked(*file_));
  abandonedHere_ = false;
  if (file_ && !abandoned) MarkHold(*file_, true);
  BecomeOwner(self);
  return abandoned ? WaitOutcome::kAbandoned : WaitOutcome::kAcquired;
}

bool MutexObject::Release() {
  std::unique_lock<std::mutex> guard(lock_);
  if (ownerThread_ != ThisThread()) return false;
  if (--recursion_ > 0) return true;
  if (file_) {
    MarkHold(*file_, false);
    UnlockMutexFile(*file_);
  }
  ownerThread_ = 0;
  Forget(this);
  guard.unlock();
  turn_.notify_one();
  return true;
}

void MutexObject::Abandon(pid_t thread) {
  std::unique_lock<std::mutex> guard(lock_);
  if (ownerThread_ != thread) return;
  // The mark stays set for the next taker, here or in another process.
  if (file_) UnlockMutexFile(*file_);
  if (!file_ || !file_->writable) abandonedHere_ = true;
  recursion_ = 0;
  ownerThread_ = 0;
  guard.unlock();
  turn_.notify_one();
}

}  // namespace standin
