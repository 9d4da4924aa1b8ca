// A token for tests of the transports: answers every APDU with one set reply
// and keeps each APDU it got.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/card/token.h"

namespace testing_support {

class RecordingToken : public sim::Token {
 public:
  std::vector<uint8_t> Transmit(const std::vector<uint8_t>& apdu) override {
    received.push_back(apdu);
    return reply;
  }

  std::vector<uint8_t> reply = {0x90, 0x00};
  std::vector<std::vector<uint8_t>> received;
};

}  // namespace testing_support
