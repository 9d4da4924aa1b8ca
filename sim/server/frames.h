// Whole messages over a stream socket: the length prefix, the type, the body.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/server/protocol.h"

namespace sim::tokend {

enum class FrameStatus {
  kOk,
  kClosed,   // the peer closed the connection between messages
  kCutOff,   // the peer closed it (or it failed) inside a message
  kEmpty,    // a length of 0: no type byte
  kTooLong,  // a length above kMaxMessage; the body was not read
};

struct Frame {
  uint8_t type = 0;
  std::vector<uint8_t> body;
  uint32_t length = 0;  // as announced
};

// Reads the messages of one connection, taking from the socket as much as
// it has at each call, so that a message costs one call as a rule.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  FrameStatus Read(Frame& frame);

 private:
  // False when the peer closed (or the socket failed) before need bytes came.
  bool Fill(size_t need);
  size_t Buffered() const { return buffer_.size() - start_; }

  int fd_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // the first byte not yet taken
};
// False when the peer is gone.
bool WriteFrame(int fd, uint8_t type, const std::vector<uint8_t>& body);

}  // namespace sim::tokend
