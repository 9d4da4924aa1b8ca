// A simulated token at APDU level: the front ends (HID, mass storage, the
// sample plug-in) carry frames to it and its replies back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

class Token {
 public:
  virtual ~Token();
  // Takes one command APDU and returns the reply: data, then SW1 SW2.
  virtual std::vector<uint8_t> Transmit(const std::vector<uint8_t>& apdu) = 0;
  // The same, with the reply written into `reply`, whose room a front end
  // keeps from one exchange to the next. By default it calls Transmit.
  virtual void TransmitInto(std::span<const uint8_t> apdu, std::vector<uint8_t>& reply);
};

}  // namespace sim
