// THidTSP: tokens that present themselves as USB HID devices of the family's
// vendor ID. One APDU travels in one report each way, through feature reports
// or through input and output reports, as the device's capabilities call for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "middleware/DTM/tsp_base.h"

inline constexpr int32_t kHidDeviceType = 2;

class THidTSP : public TBaseTSP {
 public:
  THidTSP();
  ~THidTSP() override = default;

  bool Init() override;
  void Uninit() override;
  int32_t EnumDevice(char* names, size_t capacity) override;
  void* OpenDevice(const char* path) override;
  void CloseDevice(void* handle) override;
  int32_t SendData(void* handle, const uint8_t* data, uint32_t length, uint8_t* reply,
                   uint32_t replyCapacity) override;
};
