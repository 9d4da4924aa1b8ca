// A named mutex's file in the machine root: "<space>.<name>.<hash>".
//
// The file holds what its creator wrote (the canonical name and the access
// the descriptor grants) and the mutex's state (mutex_page.h). Each process
// owns a slot of the file while it keeps it open; the slot's bit says that
// it has the mutex open, and a slot whose process died is taken back by the
// next process to look at it. A process that closes the mutex keeps the
// file open (mutex_file_cache.h), so that a later open or create of the name
// touches only the page: the mutex exists while a bit is set, and a create
// that finds none makes it anew in place.
#pragma once

#include <sys/types.h>

#include <string>

#include "machine_root.h"
#include "mutex_name.h"
#include "win32/types.h"

namespace standin {

struct MutexFile {
  int fd = -1;
  int rootFd = -1;
  std::string name;  // within the machine root
  DWORD access = 0;  // what the descriptor grants
  unsigned char* page = nullptr;
  int slot = -1;  // this process's slot
};

// Opens the named mutex, or with mayCreate makes it (already owned when
// initialOwner) granting access.
bool OpenMutexFile(const MachineRoot& root, const ObjectName& name, bool mayCreate, DWORD access,
                   bool initialOwner, MutexFile* file, bool* created, DWORD* error);

// This process's last handle has gone: it leaves the mutex and keeps the
// file for a later open.
void CloseMutexFile(MutexFile& file);
// Closes this process's descriptor and mapping, touching no lock.
void DropMutexFile(MutexFile& file);

// Whether the file's header names the mutex canonical.
bool NamesMutex(const MutexFile& file, const std::string& canonical);

// Takes another process's slot back if that process is gone: its bit is
// cleared and a hold it left becomes an abandonment. False while the process
// lives.
bool ReclaimDeadSlot(const MutexFile& file, int slot);

// Removes the mutex files in the root that no process has open.
void SweepDeadObjects(const MachineRoot& root);

}  // namespace standin
