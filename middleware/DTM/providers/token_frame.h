// The token frame that the HID and the mass-storage provider carry: a tag,
// the 16-bit big-endian data length L and the data; and the two directions of
// one transfer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "middleware/DTM/tsp_base.h"

inline constexpr uint8_t kCommandTag = 0x43;  // 'C'
inline constexpr uint8_t kReplyTag = 0x52;    // 'R'
inline constexpr uint32_t kFrameHeader = 3;   // tag and L
inline constexpr uint32_t kCommandFrameSize = kFrameHeader + kMaxApduBytes;

inline constexpr uint8_t WRITEBUF_FLG = 0;  // send the command frame
inline constexpr uint8_t READBUF_FLG = 1;   // receive the reply frame

// Writes the command frame of the first min(length, 1024) bytes of data into
// frame, which holds kCommandFrameSize bytes, and returns the frame's size.
inline uint32_t BuildCommandFrame(uint8_t* frame, const uint8_t* data, uint32_t length) {
  const uint32_t n = std::min(length, kMaxApduBytes);
  frame[0] = kCommandTag;
  frame[1] = static_cast<uint8_t>(n >> 8);
  frame[2] = static_cast<uint8_t>(n & 0xFF);
  if (n > 0) std::memcpy(frame + kFrameHeader, data, n);
  return n + kFrameHeader;
}
