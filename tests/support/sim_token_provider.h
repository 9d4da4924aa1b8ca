// A provider that hands each APDU to a simulated token and brings its reply
// back, for tests of the layers above the transports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/card/token.h"
#include "support/stub_provider.h"

namespace testing_support {

class SimTokenProvider : public StubProvider {
 public:
  explicit SimTokenProvider(sim::Token& token) : token_(token) {}
  void* OpenDevice(const char*) override { return &token_; }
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
