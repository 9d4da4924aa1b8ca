// TDeviceMutex: the cross-process named lock of one device.
#pragma once

#include <cstdint>

#include "win32/types.h"

// Result codes of TDeviceMutex operations.
inline constexpr uint32_t kMutexOk = 0;
inline constexpr uint32_t kMutexAlreadyExists = 1;  // Create: the name existed; handle closed again
inline constexpr uint32_t kMutexNotOpened = 2;      // Open: no mutex of that name
inline constexpr uint32_t kMutexNoHandle = 4;       // Lock, Unlock: no handle open
inline constexpr uint32_t kMutexFailed = 5;         // Create failed, or the wait did not give ownership

class TDeviceMutex {
 public:
  TDeviceMutex() = default;
  virtual ~TDeviceMutex();
  TDeviceMutex(const TDeviceMutex&) = delete;
  TDeviceMutex& operator=(const TDeviceMutex&) = delete;

  // name is the mutex name without the namespace prefix.
  uint32_t Create(const char* name);
  uint32_t Open(const char* name);
  uint32_t Lock();
  uint32_t Unlock();
  uint32_t Close();

  HANDLE hMutex = nullptr;
  uint8_t bCreated = 0;
};
