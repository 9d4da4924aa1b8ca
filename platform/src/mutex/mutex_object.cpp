#include "mutex_object.h"

#include <vector>

#include "mutex_hold.h"
#include "mutex_open.h"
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

}  // namespace

MutexObject::MutexObject(std::optional<MutexFile> file, std::shared_ptr<const std::string> key)
    : file_(std::move(file)), key_(std::move(key)), openedBy_(static_cast<pid_t>(GetCurrentProcessId())) {}

// One allocation for the object and its count.
std::shared_ptr<MutexObject> MutexObject::Make(std::optional<MutexFile> file,
                                               std::shared_ptr<const std::string> key) {
  struct Constructible : MutexObject {
    Constructible(std::optional<MutexFile> file, std::shared_ptr<const std::string> key)
        : MutexObject(std::move(file), std::move(key)) {}
  };
  return std::make_shared<Constructible>(std::move(file), std::move(key));
}

const std::string& MutexObject::Key() const {
  static const std::string kNone;
  return key_ != nullptr ? *key_ : kNone;
}

MutexObject::~MutexObject() {
  if (file_ && OpenedByThisProcess()) CloseMutexFile(*file_);
}

std::shared_ptr<MutexObject> MutexObject::CreateUnnamed(bool initialOwner) {
  std::shared_ptr<MutexObject> mutex = Make(std::nullopt, nullptr);
  if (initialOwner) mutex->BecomeOwner(ThisThread());
  return mutex;
}

std::shared_ptr<MutexObject> MutexObject::OpenOrCreate(const MutexRequest& request,
                                                       std::shared_ptr<const std::string> key, bool* created,
                                                       DWORD* error) {
  MutexOpened opened = OpenMutexFile(request);
  *created = opened.created;
  *error = opened.error;
  if (!opened.file) return nullptr;
  std::shared_ptr<MutexObject> mutex = Make(std::move(opened.file), std::move(key));
  if (opened.created && request.initialOwner) mutex->BecomeOwner(ThisThread());  // made already owned
  return mutex;
}

bool MutexObject::Grants(DWORD access) const {
  return !file_ || (access & ~file_->access) == 0;
}

void MutexObject::BecomeOwner(pid_t thread) {
  ownerThread_ = thread;
  recursion_ = 1;
  t_owned.mutexes.push_back(weak_from_this());
}

// With guard held and no thread of the process owning the mutex: takes it
// for the process, letting go of guard meanwhile.
HoldOutcome MutexObject::TakeForProcess(DWORD milliseconds, std::unique_lock<std::mutex>& guard) {
  if (!file_) return HoldOutcome::kTaken;
  taking_ = true;
  guard.unlock();
  const HoldOutcome outcome = TakeHold(*file_, milliseconds);
  guard.lock();
  taking_ = false;
  if (outcome == HoldOutcome::kTimedOut) turn_.notify_one();
  return outcome;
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
  const HoldOutcome outcome = TakeForProcess(milliseconds, guard);
  if (outcome == HoldOutcome::kTimedOut) {
    if (milliseconds == INFINITE) *error = ERROR_GEN_FAILURE;
    return milliseconds == INFINITE ? WaitOutcome::kFailed : WaitOutcome::kTimedOut;
  }
  const bool abandoned = abandonedHere_ || outcome == HoldOutcome::kAbandoned;
  abandonedHere_ = false;
  BecomeOwner(self);
  return abandoned ? WaitOutcome::kAbandoned : WaitOutcome::kAcquired;
}

bool MutexObject::Release() {
  std::unique_lock<std::mutex> guard(lock_);
  if (ownerThread_ != ThisThread()) return false;
  if (--recursion_ > 0) return true;
  if (file_) LeaveHold(*file_, false);
  ownerThread_ = 0;
  Forget(this);
  guard.unlock();
  turn_.notify_one();
  return true;
}

void MutexObject::Abandon(pid_t thread) {
  std::unique_lock<std::mutex> guard(lock_);
  if (ownerThread_ != thread) return;
  // The next taker learns of it, here or in another process.
  if (file_) {
    LeaveHold(*file_, true);
  } else {
    abandonedHere_ = true;
  }
  recursion_ = 0;
  ownerThread_ = 0;
  guard.unlock();
  turn_.notify_one();
}

}  // namespace standin
