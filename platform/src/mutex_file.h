// A named mutex's file in the machine root: "<space>.<name>.<hash>.<uid>",
// made by the user <uid> and trusted only when that user owns it.
//
// The file holds what its creator wrote once (the canonical name and the
// access it grants) and, where the creator's user holds the mutex, the
// holder's process id until a clean release; processes of that user map the
// page and mark holds with plain stores. Every lock is the kernel's and goes
// with the process that holds it:
// - the mutex itself: flock, exclusive; a read-only descriptor suffices, so
//   users who may only wait get no write right to the file;
// - presence: every process with the mutex open holds an open file
//   description read lock on byte 0. A file that no process holds so is a
//   mutex that is gone, whether its last user closed it or died.
// A process of the creator's user that closes it keeps the file open for a
// later open of the name (mutex_file_cache.h), and so does one whose look-up
// finds a gone mutex's file. Such a file is removed by the next process to
// use the machine root, or by its keeper when it ends or needs the room;
// whoever removes it first takes the write lock on byte 0, so that no opener
// can join meanwhile.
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
  unsigned char* page = nullptr;  // the file's page, mapped where writable
};

// Opens the named mutex's file, or with mayCreate publishes a new one
// (already owned when initialOwner). Looks among the files of root and of
// the process's own user; another user's file of that name is never
// trusted.
bool OpenMutexFile(const ObjectName& name, bool mayCreate, MutexAccess access, bool initialOwner, MutexFile* file,
                   bool* created, DWORD* error);

// This process's last handle has gone: it leaves the mutex and keeps a file
// it may remove for a later open.
void CloseMutexFile(MutexFile& file);
// Closes this process's descriptor and mapping, touching no lock.
void DropMutexFile(MutexFile& file);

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
