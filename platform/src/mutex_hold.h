// Taking and letting go of a named mutex between processes.
//
// Processes of the creator's user take the owner word of the file's page
// (mutex_page.h) with one atomic operation and sleep on it as a futex while
// another holds it; a holder whose process died is found by its slot's lock
// and its hold becomes an abandonment. Guests (mutex_file.h) cannot write
// the page: they take flock, and then wait for the owner word to be free.
// So that both kinds exclude each other, a process of the creator's user
// that took the word looks for guests next; finding one, it lets the word
// go and queues on flock first, as the guests do. A guest marks its presence
// before it looks at the word, so one of the two always sees the other.
#pragma once

#include "mutex_file.h"
#include "win32/types.h"

namespace standin {

enum class HoldOutcome { kTaken, kAbandoned, kTimedOut };

// Takes the mutex for this process within milliseconds (INFINITE: no
// limit); withFlock tells LeaveHold how it was taken.
HoldOutcome TakeHold(const MutexFile& file, DWORD milliseconds, bool* withFlock);
// A mutex made already owned holds only the owner word; with guests about it
// also takes flock, waiting for it if it must.
void ConfirmInitialHold(const MutexFile& file, bool* withFlock);
// Lets it go. abandoned: its holder ended owning it; the next taker is told.
void LeaveHold(const MutexFile& file, bool withFlock, bool abandoned);

// Wakes the processes sleeping on the owner word.
void WakeOwnerWaiters(const MutexFile& file);

}  // namespace standin
