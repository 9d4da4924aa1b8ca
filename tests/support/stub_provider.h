// A provider with no devices of its own: the base of the test providers
// that answer SendData in their own way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "middleware/DTM/tsp_base.h"

namespace testing_support {

class StubProvider : public TBaseTSP {
 public:
  bool Init() override { return true; }
  void Uninit() override {}
  int32_t EnumDevice(char*, size_t) override { return 0; }
  void* OpenDevice(const char*) override { return nullptr; }
  void CloseDevice(void*) override {}
};

}  // namespace testing_support
