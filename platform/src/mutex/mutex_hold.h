// Taking and letting go of a named mutex between processes.
//
// A process takes the owner word of the file's page (mutex_page.h) with one
// atomic operation and sleeps on it as a futex while another holds it; a
// holder whose process died is found by its slot's lock and its hold
// becomes an abandonment.
#pragma once

#include "mutex_file.h"
#include "win32/types.h"

namespace standin {

enum class HoldOutcome { kTaken, kAbandoned, kTimedOut };

// Takes the mutex for this process within milliseconds (INFINITE: no limit).
HoldOutcome TakeHold(const MutexFile& file, DWORD milliseconds);
// Lets it go. abandoned: its holder ended owning it; the next taker is told.
void LeaveHold(const MutexFile& file, bool abandoned);

}  // namespace standin
