// kernel32: last error, ids, sleep, debug output, handles and device I/O,
// named mutexes, modules, file search, versions.
#pragma once

#include "win32/types.h"
