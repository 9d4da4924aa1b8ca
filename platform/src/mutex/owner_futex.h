// Sleeping on a mutex file's owner word and waking its sleepers: a futex on
// the shared page, so that processes of both word sizes meet on it.
#pragma once

#include <time.h>

#include <cstdint>

#include "mutex_file.h"

namespace standin {

// Sleeps while the owner word is expected, at most timeout.
void SleepOnOwner(const MutexFile& file, uint32_t expected, const timespec& timeout);

// Wakes the processes sleeping on the owner word.
void WakeOwnerWaiters(const MutexFile& file);

}  // namespace standin
