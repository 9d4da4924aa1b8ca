// One Win32 mutex as this process sees it: ownership by thread and recursion
// kept in the process, over one lock of the kernel's shared by every process
// (a MutexFile for a named mutex, none for an unnamed one). Each process
// opens a named mutex once, however many handles it has open to it.
//
// The process holds the mutex (mutex_hold.h) while one of its threads owns
// it; threads of the process take turns on a condition variable first.
// Abandoned: a thread that ends owning the mutex, or a process that dies
// owning it, and the next taker gets WAIT_ABANDONED (mutex_hold.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mutex_hold.h"
#include "mutex_request.h"
#include "win32/kernel32.h"

namespace standin {

enum class WaitOutcome { kAcquired, kAbandoned, kTimedOut, kFailed };

class MutexObject : public std::enable_shared_from_this<MutexObject> {
 public:
  ~MutexObject();
  MutexObject(const MutexObject&) = delete;
  MutexObject& operator=(const MutexObject&) = delete;

  // A mutex that no other process can open.
  static std::shared_ptr<MutexObject> CreateUnnamed(bool initialOwner);

  // Opens or creates the named mutex. created tells which happened; key
  // is what the process knows the mutex by.
  static std::shared_ptr<MutexObject> OpenOrCreate(const MutexRequest& request, std::shared_ptr<const std::string> key,
                                                   bool* created, DWORD* error);

  // Empty for an unnamed mutex.
  const std::string& Key() const;

  // Whether a handle asking for access may be opened.
  bool Grants(DWORD access) const;

  WaitOutcome Wait(DWORD milliseconds, DWORD* error);
  // False when the calling thread does not own the mutex.
  bool Release();
  // Called for each mutex a thread still owns as it ends.
  void Abandon(pid_t thread);

  // Whether a thread of this process owns it.
  bool HeldInProcess() const { return ownerThread_.load() != 0; }
  // False in a forked child for the objects it inherited.
  bool OpenedByThisProcess() const { return openedBy_ == static_cast<pid_t>(GetCurrentProcessId()); }
  int OpenHandles() const { return handles_; }
  void AddHandle() { ++handles_; }
  void RemoveHandle() { --handles_; }

 private:
  MutexObject(std::optional<MutexFile> file, std::shared_ptr<const std::string> key);
  static std::shared_ptr<MutexObject> Make(std::optional<MutexFile> file, std::shared_ptr<const std::string> key);
  HoldOutcome TakeForProcess(DWORD milliseconds, std::unique_lock<std::mutex>& guard);
  void BecomeOwner(pid_t thread);

  std::optional<MutexFile> file_;  // none for an unnamed mutex
  std::shared_ptr<const std::string> key_;  // null for an unnamed mutex
  pid_t openedBy_;
  std::mutex lock_;
  std::condition_variable turn_;
  std::atomic<pid_t> ownerThread_{0};
  unsigned recursion_ = 0;
  bool taking_ = false;          // a thread takes it for the process
  bool abandonedHere_ = false;   // an unnamed mutex's thread ended owning it
  std::atomic<int> handles_{0};  // changed under the registry's lock
};

}  // namespace standin
