// A named mutex's file in the machine root: "<space>.<name>.<hash>.<uid>",
// made by the user <uid> and trusted only when that user owns it.
//
// The file holds what its creator wrote once (the canonical name and the
// access it grants) and, where the creator's user holds the mutex, the
// holder's process id until a clean release. Every lock is the kernel's and
// goes with the process that holds it:
// - the mutex itself: flock, exclusive; a read-only descriptor suffices, so
//   users who may only wait get no write right to the file;
// - presence: every process with the mutex open holds an open file
//   description read lock on byte 0; the last to close takes the write lock
//   (so no opener can join meanwhile) and removes the name.
// A file whose every user died holds no lock: the next process to look the
// name up, or the next to use the machine root, removes it.
#pragma once

#include <sys/types.h>

#include <string>

#include "machine_root.h"
#include "mutex_name.h"
#include "win32/types.h"

namespace standin {

// What a named mutex grants to the user who created it and to every other user.
struct MutexAccess {
  DWORD creator = 0;
  DWORD everyone = 0;
};

struct MutexFile {
  int fd = -1;
  int rootFd = -1;
  std::string name;       // within the machine root
  bool writable = false;  // the creator's user (or root): may mark holds and remove the name
  uid_t creator = 0;
  MutexAccess access;
};

// Opens the named mutex's file, or with mayCreate publishes a new one
// (already owned when initialOwner). Looks among the files of root and of
// the process's own user; another user's file of that name is never
// trusted.
bool OpenMutexFile(const ObjectName& name, bool mayCreate, MutexAccess access, bool initialOwner, MutexFile* file,
                   bool* created, DWORD* error);

// Closes this process's descriptor; the last process to close removes the name.
void CloseMutexFile(MutexFile& file);

// Takes the mutex for this process; false when wait is false and another
// process holds it.
bool LockMutexFile(const MutexFile& file, bool wait);
void UnlockMutexFile(const MutexFile& file);
// Whether a process of the creator's user took the mutex and did not release it.
bool HoldMarked(const MutexFile& file);
void MarkHold(const MutexFile& file, bool held);

// Removes the files in the root that no process has open.
void SweepDeadObjects(const MachineRoot& root);

}  // namespace standin
