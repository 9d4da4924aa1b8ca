// A simulated token at APDU level: the front ends (HID, mass storage, the
// sample plug-in) carry frames to it and its replies back.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class Token {
 public:
  virtual ~Token();
  // Takes one command APDU and returns the reply: data, then SW1 SW2.
  virtual std::vector<uint8_t> Transmit(const std::vector<uint8_t>& apdu) = 0;
};

}  // namespace sim
