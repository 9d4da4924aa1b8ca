// The machine root: the directory in which this user's named mutexes live.
//
// It belongs to the process's user alone: a directory of that user with
// mode 0700, so that no other user can see, create, lock or remove anything
// in it. The default is the user's own place, which no other user can make
// first: $XDG_RUNTIME_DIR/velmora (when that folder is the user's and
// private), /run/velmora for root, else ~/.velmora. VELMORA_SHM_ROOT names
// another (an absolute path). The directory is made when missing; one that
// is a link, not a directory, another user's, or open to others is refused
// with one line on stderr and never used. The root is not tied to an ABI:
// 32-bit and 64-bit processes of the user see the same objects.
#pragma once

#include <string>

#include "win32/types.h"

namespace standin {

struct MachineRoot {
  int fd = -1;  // the directory, open for the process's lifetime
};

// The directory's descriptor, resolved once per process and path; the
// first resolution also removes the objects that processes which died left
// behind. False with ERROR_ACCESS_DENIED when the directory is refused.
bool CurrentMachineRoot(const std::string& path, MachineRoot* root, DWORD* error);

// The root's path: VELMORA_SHM_ROOT when set, else the user's default
// (empty when the user has no place for one).
const std::string& MachineRootPath();

}  // namespace standin
