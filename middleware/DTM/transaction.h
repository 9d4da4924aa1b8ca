// Transactions: the span in which one caller has a token to itself, under
// the device's cross-process named mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "middleware/DTM/device.h"

// Counts begun and not yet ended transactions of the process, from 1000;
// only logged.
extern std::atomic<int32_t> g_nTransactionCount;

// Room for a device mutex name: the fixed part, 255 path characters and the
// terminator.
inline constexpr size_t kMutexNameSize = 300;

// "DTM_<guid>_" followed by the device path from its fifth character on.
void FormatMutexName(const char* devicePath, char (&name)[kMutexNameSize]);

// Takes the device's lock, making it on the first transaction of the record,
// and waits without bound (timeout is not read). Returns device, or null.
TDevice* BeginTransaction(TDevice* device, uint32_t timeout);
// Gives the lock back (when called on the thread that began); always 0.
uint32_t EndTransaction(TDevice* transaction);
