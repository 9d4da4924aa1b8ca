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

// One whole message, its length prefix included.
ReadStatus ReadMessage(HANDLE from, std::vector<uint8_t>& message);
bool WriteAll(HANDLE to, const std::vector<uint8_t>& bytes);
// The message of type with body, its length prefix first.
std::vector<uint8_t> Encode(uint8_t type, const std::vector<uint8_t>& body);
// The type and body of a whole message.
inline uint8_t TypeOf(const std::vector<uint8_t>& message) { return message.size() > 4 ? message[4] : 0; }
std::vector<uint8_t> BodyOf(const std::vector<uint8_t>& message);

}  // namespace sim::wine
