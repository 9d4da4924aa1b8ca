// A named mutex's file in the machine root: "<space>.<name>.<hash>".
//
// The file holds what its creator wrote (the canonical name and the access
// the descriptor grants) and the mutex's state (mutex_page.h). Each process
// owns a slot of the file while it keeps it open (mutex_slots.h). How a file
// is found or made is mutex_open.h's; this is what every part does with one.
#pragma once

#include <sys/types.h>

#include <string>

#include "mutex_page.h"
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

// An open file description lock on one byte of the file (F_UNLCK lets it go).
bool LockByte(int fd, off_t byte, short type, bool wait);

// Removes the name when no other process has the file open and the file is
// still the one linked there.
bool RemoveIfUnused(int rootFd, const std::string& name, int fd);

// Closes this process's descriptor and mapping, touching no lock.
void DropMutexFile(MutexFile& file);
// Removes the file if no process has it open, and closes it.
void DiscardMutexFile(MutexFile& file);

MutexFileHeader& HeaderOf(const MutexFile& file);
// Whether the file's header names the mutex canonical.
bool NamesMutex(const MutexFile& file, const std::string& canonical);
// The access field changes when a create makes the mutex anew with other
// rights, while keepers of the file may read it.
DWORD AccessWritten(const MutexFile& file);

}  // namespace standin
