#include "middleware/DTM/transaction.h"

#include <cstring>
#include <memory>

#include "common/log.h"
#include "middleware/DTM/dtm.h"
#include "middleware/DTM/device_mutex.h"
#include "win32/kernel32.h"

std::atomic<int32_t> g_nTransactionCount{1000};

namespace {

// Failure sites of BeginTransaction.
constexpr int kSiteNoDevice = 266;
constexpr int kSiteNoName = 272;
constexpr int kSiteRelock = 282;
constexpr int kSiteNoMutex = 295;
constexpr int kSiteFirstLock = 301;

// Makes the record's lock: opens the device's mutex, or creates it when
// there is none. Processes starting and ending together race here: another
// may create the mutex between an Open that found none and the Create, which
// then finds the name taken, and may close it again before the next Open.
// Open and Create take turns while every round shows such progress by
// another process, up to a generous bound. Any other failure is final at
// once: a Create that Windows refuses while the name stays free, or one
// after an Open refused a mutex that this account may not use.
constexpr int kMakeLockRounds = 5000;

uint32_t MakeLock(TDeviceMutex& mutex, const char* name) {
  uint32_t created = kMutexFailed;
  for (int round = 0; round < kMakeLockRounds; ++round) {
    if (mutex.Open(name) == kMutexOk) return kMutexOk;
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return mutex.Create(name);
    created = mutex.CreateOrOpenMadeMeanwhile(name);
    if (created != kMutexAlreadyExists) return created;
  }
  return created;
}

}  // namespace

void FormatMutexName(const char* devicePath, char (&name)[kMutexNameSize]) {
  std::memset(name, 0, sizeof name);
  const size_t length = strnlen(devicePath, kDevicePathSize - 1);
  const size_t skipped = length < 4 ? length : 4;
  // As "%.*s" after the fixed part would write it, cut to the name's room.
  static constexpr char kFixedPart[] = "DTM_5E2C91D7-3A6B-4f08-9C4E-1D7B60A2F3C5_";
  static_assert(sizeof kFixedPart < kMutexNameSize);
  std::memcpy(name, kFixedPart, sizeof kFixedPart - 1);
  const size_t room = sizeof name - sizeof kFixedPart;
  const size_t tail = length - skipped;
  std::memcpy(name + sizeof kFixedPart - 1, devicePath + skipped, tail < room ? tail : room);
}

TDevice* BeginTransaction(TDevice* device, uint32_t /*timeout*/) {
  DebugLog(1, "BeginTransaction In");
  if (device == nullptr) {
    DebugLog(2, "BeginTransaction err,%s,%d", kDtmSource, kSiteNoDevice);
    return nullptr;
  }
  if (device->szName[0] == '\0') {
    DebugLog(2, "BeginTransaction err,%s,%d", kDtmSource, kSiteNoName);
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  char name[kMutexNameSize];
  FormatMutexName(device->szName, name);
  if (device->pMutex != nullptr) {
    const uint32_t locked = device->pMutex->Lock();
    if (locked != kMutexOk) {
      DebugLog(2, "BeginTransaction err,%s,%d,ulRet=0x%x", kDtmSource, kSiteRelock, locked);
      return nullptr;
    }
  } else {
    device->pMutex = std::make_unique<TDeviceMutex>();
    const uint32_t made = MakeLock(*device->pMutex, name);
    if (made != kMutexOk) {
      DebugLog(2, "DBM_BeginTransaction err,%s,%d,ulRet=0x%x", kDtmSource, kSiteNoMutex, made);
      return nullptr;
    }
    const uint32_t locked = device->pMutex->Lock();
    if (locked != kMutexOk) {
      DebugLog(2, "DBM_BeginTransaction err,%s,%d,ulRet=0x%x", kDtmSource, kSiteFirstLock, locked);
      return nullptr;
    }
  }
  DebugLog(3, "count:%d", g_nTransactionCount.fetch_add(1));
  DebugLog(1, "BeginTransaction Out");
  return device;
}

uint32_t EndTransaction(TDevice* transaction) {
  DebugLog(1, "EndTransaction In");
  if (transaction != nullptr && transaction->pMutex != nullptr) transaction->pMutex->Unlock();
  DebugLog(3, "count:%d", g_nTransactionCount.fetch_sub(1) - 1);
  DebugLog(1, "EndTransaction out");
  return 0;
}

TDevice* DTM_BeginTransaction(TDevice* device, uint32_t timeout) { return BeginTransaction(device, timeout); }

uint32_t DTM_EndTransaction(TDevice* transaction) { return EndTransaction(transaction); }
