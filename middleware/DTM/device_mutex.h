// TDeviceMutex: the cross-process named lock of one device.
#pragma once

#include <atomic>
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
  // Create, and when it is refused with ERROR_ACCESS_DENIED, an Open of the
  // same full name, which takes a mutex that another process made meanwhile;
  // 5 when the name stays free.
  uint32_t CreateOrOpenMadeMeanwhile(const char* name);
  uint32_t Open(const char* name);
  uint32_t Lock();
  // Gives back one hold that Lock took through this object on the calling
  // thread, and nothing when it holds none: another record of the same token
  // on the same thread may hold the one mutex, and its hold is not this
  // object's to release.
  uint32_t Unlock();
  // Gives back every hold the calling thread still has through this object,
  // then closes.
  uint32_t Close();

  HANDLE hMutex = nullptr;
  uint8_t bCreated = 0;
  // Holds taken through this object by the thread nHolder and not yet given
  // back. Changed only by the thread that owns the mutex, while it owns it.
  std::atomic<uint32_t> nHolds{0};
  std::atomic<DWORD> nHolder{0};

 private:
  bool HoldsOfThisThread() const;
  uint32_t OpenFullName(const char* fullName);
  uint32_t CreateFullName(const char* fullName);
};
