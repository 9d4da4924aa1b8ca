#include "middleware/DTM/device_mutex.h"

#include <string>

#include "middleware/DTM/mutex_namespace.h"
#include "middleware/DTM/mutex_security.h"
#include "win32/kernel32.h"

namespace {
std::string FullName(const char* name) { return GetMutexNamespacePrefix() + name; }
}  // namespace

TDeviceMutex::~TDeviceMutex() { Close(); }

// Asks only for what waiting and releasing need: that is all the mutex
// grants to anyone, its creator included.
uint32_t TDeviceMutex::Open(const char* name) {
  if (hMutex != nullptr) return kMutexOk;
  hMutex = OpenMutexA(kDeviceMutexAccess, FALSE, FullName(name).c_str());
  return hMutex == nullptr ? kMutexNotOpened : kMutexOk;
}

uint32_t TDeviceMutex::Create(const char* name) {
  hMutex = CreateMutexA(MutexSecurity().GetAttributes(), FALSE, FullName(name).c_str());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    Close();
    return kMutexAlreadyExists;
  }
  if (hMutex == nullptr) return kMutexFailed;
  bCreated = 1;
  return kMutexOk;
}

// An abandoned mutex (its owner ended without releasing it) is taken over.
uint32_t TDeviceMutex::Lock() {
  if (hMutex == nullptr) return kMutexNoHandle;
  const DWORD result = WaitForSingleObject(hMutex, INFINITE);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return kMutexFailed;
  nHolds.fetch_add(1);
  return kMutexOk;
}

// A release that the system refuses (this thread is not the owner) leaves
// the hold counted.
uint32_t TDeviceMutex::Unlock() {
  if (hMutex == nullptr) return kMutexNoHandle;
  if (nHolds.load() > 0 && ReleaseMutex(hMutex)) nHolds.fetch_sub(1);
  return kMutexOk;
}

uint32_t TDeviceMutex::Close() {
  if (hMutex != nullptr) {
    while (nHolds.load() > 0 && ReleaseMutex(hMutex)) nHolds.fetch_sub(1);
    CloseHandle(hMutex);
    hMutex = nullptr;
    nHolds.store(0);
  }
  return kMutexOk;
}
