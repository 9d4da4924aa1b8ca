// The machine root: the object directory in which the named mutexes of one
// simulated machine live, /dev/shm/<VELMORA_SHM_ROOT> (default "velmora").
//
// It is made by its first user with the sticky bit and write rights for all
// (as /tmp), so that every user may make objects in it and none may remove or
// rename another's. A process trusts a directory of that name only when root
// or the process's own user owns it; a root-owned one is preferred. Should
// another user have taken the name, the next candidate ("<name>.1", ".2" ...)
// is used, the same one by every process that trusts the same owners.
#pragma once

#include <sys/types.h>

#include <string>

#include "win32/types.h"

namespace standin {

struct MachineRoot {
  int fd = -1;       // the directory, open for the process's lifetime
  uid_t owner = 0;
};

// The current root's directory, resolved once per process and root name;
// the first resolution also removes the objects that processes which died
// left behind. False with a Win32 error when no directory can be trusted.
bool CurrentMachineRoot(const std::string& name, MachineRoot* root, DWORD* error);

// The folder in which machine roots are made.
inline constexpr char kObjectBase[] = "/dev/shm";

// The root name from VELMORA_SHM_ROOT: letters, digits, '_' and '-'.
const std::string& MachineRootName();

}  // namespace standin
