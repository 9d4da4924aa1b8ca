// TDeviceManager: owns the transport providers (made and destroyed from the
// provider list in device_manager.cpp), names their devices, lists, opens
// and closes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "middleware/DTM/device.h"

class TBaseTSP;
class TBotTSP;
class THidTSP;
class TPluginTSP;

inline constexpr int kProviderSlots = 20;

class TDeviceManager {
 public:
  TDeviceManager();
  virtual ~TDeviceManager();
  TDeviceManager(const TDeviceManager&) = delete;
  TDeviceManager& operator=(const TDeviceManager&) = delete;

  // Writes the names of every provider's devices (path and "%02d" type) into
  // names, never beyond capacity bytes; returns how many it wrote.
  int32_t EnumAllDevices(char* names, size_t capacity);
  // Opens a device by name and verifies it; null on any failure.
  TDevice* OpenByName(const char* name);
  void Close(TDevice* device);

  TDevice* BeginTransaction(TDevice* device, uint32_t timeout);
  uint32_t EndTransaction(TDevice* transaction);
  int32_t SendCommand(TDevice* device, const char* command, char* reply, size_t replySize, uint32_t* status);

  std::unique_ptr<TBotTSP> pBotTSP;
  std::unique_ptr<THidTSP> pHidTSP;
  std::unique_ptr<TPluginTSP> pPluginTSP;
  TBaseTSP* apTSP[kProviderSlots] = {};

 private:
  TBaseTSP* FindProvider(int32_t type) const;
};

// The process-wide manager. The library defines it in its load unit; tests
// that link the library's code define their own.
TDeviceManager& DeviceManager();
