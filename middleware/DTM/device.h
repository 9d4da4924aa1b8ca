// TDevice: the record of one opened token.
#pragma once

#include <cstdint>
#include <memory>

class TBaseTSP;
class TDeviceMutex;

inline constexpr size_t kDevicePathSize = 260;

struct TDevice {
  TDevice();
  ~TDevice();
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  void* hDevice = nullptr;                // the provider's device handle
  TBaseTSP* pTSP = nullptr;               // the provider that opened it; not owned
  char szName[kDevicePathSize] = {};      // the device path, names the lock
  std::unique_ptr<TDeviceMutex> pMutex;   // the device's lock; made by the first transaction
  uint8_t bLineProtect = 0;               // 1 when line protection is on
  uint8_t abSessionKey[8] = {};           // line-protection session key
};
