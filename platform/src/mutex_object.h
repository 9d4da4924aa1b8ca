// One Win32 mutex as this process sees it: a robust, recursive,
// process-shared pthread mutex in a shared-memory segment, with the
// bookkeeping that lets every process in the system share it by name.
//
// A named segment is built under a temporary name and linked into place
// only when complete, so no process ever sees one half made. It records the
// creating user, the access granted to that user and to everyone else, and
// which processes have it open; the last process to let go unlinks its name.
// Each process maps a segment once, however many handles it has open to it.
//
// After a crash: a process that dies while owning the mutex leaves it
// abandoned, and the next taker gets WAIT_ABANDONED. A dead process's entry
// in the segment is dropped by the next process that opens or closes the
// mutex, so the name is still unlinked with the last live handle. A segment
// whose every user died stays in the shared-memory folder until the name is
// used again (and then is reused, its state intact) or the folder is cleared;
// a process killed while building a segment leaves its temporary file.
#pragma once


#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "win32/kernel32.h"
#include "win32/types.h"

namespace standin {

struct SharedMutexState;

enum class WaitOutcome { kAcquired, kAbandoned, kTimedOut, kFailed };

// What a named mutex grants to the user who created it and to every other user.
struct MutexAccess {
  DWORD creator = 0;
  DWORD everyone = 0;
};

class MutexObject {
 public:
  ~MutexObject();
  MutexObject(const MutexObject&) = delete;
  MutexObject& operator=(const MutexObject&) = delete;

  // A mutex that no other process can open.
  static std::shared_ptr<MutexObject> CreateUnnamed(bool initialOwner, DWORD* error);

  // Opens or creates the named mutex. created tells which happened; a
  // created mutex grants access, and its shared-memory object gets mode 0666
  // when access.everyone is not zero, else 0600.
  static std::shared_ptr<MutexObject> OpenOrCreate(const std::string& canonicalName, const std::string& shmName,
                                                   bool mayCreate, MutexAccess access, bool initialOwner,
                                                   bool* created, DWORD* error);

  // Whether a handle asking for access may be opened by the calling user.
  bool Grants(DWORD access) const;

  WaitOutcome Wait(DWORD milliseconds, DWORD* error);
  // False when the calling thread does not own the mutex.
  bool Release();

  // Whether a thread of this process owns it (or ended owning it and no
  // one has taken it since).
  bool HeldInProcess() const;
  // False in a forked child for the objects it inherited.
  bool OpenedByThisProcess() const { return openedBy_ == static_cast<pid_t>(GetCurrentProcessId()); }
  int OpenHandles() const { return handles_; }
  void AddHandle() { ++handles_; }
  void RemoveHandle() { --handles_; }

 private:
  MutexObject(SharedMutexState* state, std::string shmName, bool tracked);
  void Detach();

  SharedMutexState* state_;
  std::string shmName_;  // empty for an unnamed mutex
  bool tracked_;         // this process has an entry in the segment's table
  pid_t openedBy_;       // a forked child does not share this process's entry
  std::atomic<int> handles_{0};   // changed under the registry's lock
};

}  // namespace standin
