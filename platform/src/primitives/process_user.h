// The effective user of the calling process, asked of the kernel once per
// process (a forked child asks again): as on Windows, where a process's
// token is fixed, the stand-in takes a process's user to be fixed for its
// life. A process that changes its user after using named mutexes keeps the
// user it had for them.
#pragma once

#include <sys/types.h>

namespace standin {

uid_t ProcessUser();

}  // namespace standin
