#include "owner_futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace standin {
namespace {

uint32_t* OwnerAddress(const MutexFile& file) {
  return &reinterpret_cast<MutexState*>(file.page + kStateOffset)->owner;
}

}  // namespace

// The page is shared between processes: no private futex.
void SleepOnOwner(const MutexFile& file, uint32_t expected, const timespec& timeout) {
  syscall(SYS_futex, OwnerAddress(file), FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

void WakeOwnerWaiters(const MutexFile& file) {
  syscall(SYS_futex, OwnerAddress(file), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace standin
