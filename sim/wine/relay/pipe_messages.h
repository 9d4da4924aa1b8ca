// The token server's messages (docs/token-server.md) on Windows handles: the
// relay's named pipe and its standard handles, which carry the server's
// socket. A message is its 32-bit little-endian length, then that many bytes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace sim::wine {

enum class ReadStatus {
  kOk,
  kClosed,   // the peer closed between messages
  kCutOff,   // it closed (or the read failed) inside a message
  kEmpty,    // a length of 0
  kTooLong,  // a length above the server's limit; the body was not read
};

// The messages of one handle, one after another. Each read asks for as much
// as has come, so that a message usually takes one read (every read of a
// Wine pipe is a call to Wine's server); bytes past a message wait for the
// next.
class MessageReader {
 public:
  explicit MessageReader(HANDLE from) : from_(from) {}
  // The next whole message, its length prefix included.
  ReadStatus Next(std::vector<uint8_t>& message);

 private:
  // Reads until at least need bytes wait; false when the handle ends first.
  bool Fill(size_t need);

  HANDLE from_;
  std::vector<uint8_t> buffer_;  // the bytes read and not taken, from start_ on
  size_t start_ = 0;
};

bool WriteAll(HANDLE to, const std::vector<uint8_t>& bytes);
// The message of type with body, its length prefix first.
std::vector<uint8_t> Encode(uint8_t type, const std::vector<uint8_t>& body);
// The type and body of a whole message.
inline uint8_t TypeOf(const std::vector<uint8_t>& message) { return message.size() > 4 ? message[4] : 0; }
std::vector<uint8_t> BodyOf(const std::vector<uint8_t>& message);

}  // namespace sim::wine
