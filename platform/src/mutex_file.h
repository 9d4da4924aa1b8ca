// A named mutex's file in the machine root: "<space>.<name>.<hash>.<uid>",
// made by the user <uid> and trusted only when that user owns it.
//
// The file holds what its creator wrote (the canonical name and the access
// it grants) and the mutex's state (mutex_page.h), which only processes of
// the creator's user write. Each such process owns a slot of the file while
// it keeps it open; the slot's bit says that it has the mutex open, and a
// slot whose process died is taken back by the next process to look at it.
// A process of the creator's user that closes the mutex keeps the file open
// (mutex_file_cache.h), so that a later open or create of the name touches
// only the page: the mutex exists while a bit is set, and a create that
// finds none makes it anew in place.
//
// Other users' processes are guests: a read-only descriptor, no slot, the
// page read-only. They mark their presence with a lock the kernel drops when
// they go, and take turns with everyone else through flock, which a
// read-only descriptor can take.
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
  bool writable = false;  // the creator's user (or root): may write the page and remove the name
  uid_t creator = 0;
  MutexAccess access;
  unsigned char* page = nullptr;  // read-write where writable, else read-only
  int slot = -1;                  // this process's slot; -1 for a guest

  bool Guest() const { return slot < 0; }
  // Whether processes without a slot may open the mutex at all.
  bool GuestsPossible() const { return access.everyone != 0; }
};

// Opens the named mutex, or with mayCreate makes it (already owned when
// initialOwner). Looks among the files of root and of the process's own
// user; another user's file of that name is never trusted.
bool OpenMutexFile(const MachineRoot& root, const ObjectName& name, bool mayCreate, MutexAccess access,
                   bool initialOwner, MutexFile* file, bool* created, DWORD* error);

// This process's last handle has gone: it leaves the mutex and keeps a file
// it may remove for a later open.
void CloseMutexFile(MutexFile& file);
// Closes this process's descriptor and mapping, touching no lock.
void DropMutexFile(MutexFile& file);

// Whether the file's header names the mutex canonical.
bool NamesMutex(const MutexFile& file, const std::string& canonical);

// Open file description locks on one byte of the file.
bool LockByte(int fd, off_t byte, short type, bool wait);
bool ByteLockedByOthers(int fd, off_t byte);
// Whether a guest has the mutex open.
bool GuestsPresent(const MutexFile& file);
// Takes another process's slot back if that process is gone: its bit is
// cleared and a hold it left becomes an abandonment. False while the process
// lives.
bool ReclaimDeadSlot(const MutexFile& file, int slot);

// Removes the files in the root that no process has open.
void SweepDeadObjects(const MachineRoot& root);

}  // namespace standin
