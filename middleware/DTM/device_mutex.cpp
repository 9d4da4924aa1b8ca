#include "middleware/DTM/device_mutex.h"

#include <string>

#include "middleware/DTM/mutex_namespace.h"
#include "middleware/DTM/mutex_security.h"
#include "win32/kernel32.h"

namespace {
std::string FullName(const char* name) { return GetMutexNamespacePrefix() + name; }
}  // namespace

TDeviceMutex::~TDeviceMutex() { Close(); }

uint32_t TDeviceMutex::Open(const char* name) {
  if (hMutex != nullptr) return kMutexOk;
  return OpenFullName(FullName(name).c_str());
}

uint32_t TDeviceMutex::Create(const char* name) { return CreateFullName(FullName(name).c_str()); }

// Windows answers ERROR_ACCESS_DENIED both when it refuses to make the name
// (a "Global\" name without the privilege to create global objects, a
// restricted token) and when the name exists with a descriptor that refuses
// a Create's request for every right, as the lock's own descriptor does; an
// Open tells the two apart, unless the other process dropped its mutex again
// in between. So a Create refused while the name stays free is tried again a
// few times before it counts as refused. The namespace is worked out once:
// the rounds write no line.
constexpr int kRefusedCreateRounds = 4;

uint32_t TDeviceMutex::CreateOrOpenMadeMeanwhile(const char* name) {
  const std::string fullName = FullName(name);
  for (int round = 0; round < kRefusedCreateRounds; ++round) {
    const uint32_t created = CreateFullName(fullName.c_str());
    if (created != kMutexFailed || GetLastError() != ERROR_ACCESS_DENIED) return created;
    if (OpenFullName(fullName.c_str()) == kMutexOk) return kMutexOk;
    if (GetLastError() != ERROR_FILE_NOT_FOUND) break;
  }
  return kMutexFailed;
}

// Asks only for what waiting and releasing need: that is all the mutex
// grants to anyone, its creator included.
uint32_t TDeviceMutex::OpenFullName(const char* fullName) {
  hMutex = OpenMutexA(kDeviceMutexAccess, FALSE, fullName);
  return hMutex == nullptr ? kMutexNotOpened : kMutexOk;
}

uint32_t TDeviceMutex::CreateFullName(const char* fullName) {
  hMutex = CreateMutexA(MutexSecurity().GetAttributes(), FALSE, fullName);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    Close();
    return kMutexAlreadyExists;
  }
  if (hMutex == nullptr) return kMutexFailed;
  bCreated = 1;
  return kMutexOk;
}

// An abandoned mutex (its owner ended without releasing it) is taken over,
// and the holds still counted for another thread are not this one's: a
// thread that ended inside a transaction left them, and its hold passed to
// this thread as the abandoned mutex.
uint32_t TDeviceMutex::Lock() {
  if (hMutex == nullptr) return kMutexNoHandle;
  const DWORD result = WaitForSingleObject(hMutex, INFINITE);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return kMutexFailed;
  const DWORD self = GetCurrentThreadId();
  if (result == WAIT_ABANDONED || nHolder.load() != self) {
    nHolder.store(self);
    nHolds.store(1);
  } else {
    nHolds.fetch_add(1);
  }
  return kMutexOk;
}

bool TDeviceMutex::HoldsOfThisThread() const { return nHolds.load() > 0 && nHolder.load() == GetCurrentThreadId(); }

// A release that the system refuses leaves the hold counted.
uint32_t TDeviceMutex::Unlock() {
  if (hMutex == nullptr) return kMutexNoHandle;
  if (HoldsOfThisThread() && ReleaseMutex(hMutex)) nHolds.fetch_sub(1);
  return kMutexOk;
}

uint32_t TDeviceMutex::Close() {
  if (hMutex != nullptr) {
    while (HoldsOfThisThread() && ReleaseMutex(hMutex)) nHolds.fetch_sub(1);
    CloseHandle(hMutex);
    hMutex = nullptr;
    nHolds.store(0);
  }
  return kMutexOk;
}
