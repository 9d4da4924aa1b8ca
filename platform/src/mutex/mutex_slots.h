// The slots of a mutex file: each process that keeps the file owns one, by
// an open file description lock on the slot's byte (mutex_page.h); a slot
// whose process died is taken back by the next process to look at it.
#pragma once

#include "mutex_file.h"

namespace standin {

// Takes the first slot no living process owns, keeping its lock. False when
// every slot belongs to a living process.
bool ClaimSlot(MutexFile& file);

// Takes another process's slot back if that process is gone: its bit is
// cleared and a hold it left becomes an abandonment. False while the process
// lives.
bool ReclaimDeadSlot(const MutexFile& file, int slot);

}  // namespace standin
