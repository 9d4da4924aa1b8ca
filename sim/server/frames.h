// Whole messages over a stream socket: the length prefix, the type, the body.
#pragma once

#include <sys/types.h>

#include <chrono>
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
  kTimedOut, // the whole message did not come within the reader's timeout
};

struct Frame {
  uint8_t type = 0;
  std::vector<uint8_t> body;
  uint32_t length = 0;  // as announced
};

// Reads the messages of one connection, taking from the socket as much as
// it has at each call, so that a message costs one call as a rule. With a
// timeout, each message must come whole within it.
class FrameReader {
 public:
  explicit FrameReader(int fd, std::chrono::milliseconds timeout = {}) : fd_(fd), timeout_(timeout) {}
  FrameStatus Read(Frame& frame);

 private:
  using Clock = std::chrono::steady_clock;
  // False when the peer closed (or the socket failed, or the time ran out)
  // before need bytes came.
  bool Fill(size_t need);
  size_t Buffered() const { return buffer_.size() - start_; }
  ssize_t Receive(uint8_t* into, size_t room);

  int fd_;
  std::chrono::milliseconds timeout_;  // zero: none
  Clock::time_point deadline_;
  bool timedOut_ = false;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // the first byte not yet taken
};
// False when the peer is gone.
bool WriteFrame(int fd, uint8_t type, const std::vector<uint8_t>& body);

}  // namespace sim::tokend
