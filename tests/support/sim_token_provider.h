// A provider that hands each APDU to a simulated token and brings its reply
// back, for tests of the layers above the transports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "middleware/DTM/TSPBase.h"
#include "sim/token.h"

namespace testing_support {

class SimTokenProvider : public TBaseTSP {
 public:
  explicit SimTokenProvider(sim::Token& token) : token_(token) {}
  bool Init() override { return true; }
  void Uninit() override {}
  int32_t EnumDevice(char*, size_t) override { return 0; }
  void* OpenDevice(const char*) override { return &token_; }
  void CloseDevice(void*) override {}
  int32_t SendData(void*, const uint8_t* data, uint32_t length, uint8_t* reply, uint32_t replyCapacity) override {
    const std::vector<uint8_t> answer = token_.Transmit(std::vector<uint8_t>(data, data + length));
    if (answer.size() > replyCapacity) return -1;
    std::copy(answer.begin(), answer.end(), reply);
    return static_cast<int32_t>(answer.size());
  }

 protected:
  sim::Token& token_;
};

}  // namespace testing_support
