#include "sim/server/frames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sim::tokend {
namespace {

// Bytes read before the peer closed or the socket failed.
size_t ReadUpTo(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = recv(fd, data + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace

FrameStatus ReadFrame(int fd, Frame& frame) {
  uint8_t prefix[4];
  const size_t got = ReadUpTo(fd, prefix, sizeof prefix);
  if (got == 0) return FrameStatus::kClosed;
  if (got < sizeof prefix) return FrameStatus::kCutOff;
  frame.length = uint32_t{prefix[0]} | uint32_t{prefix[1]} << 8 | uint32_t{prefix[2]} << 16 | uint32_t{prefix[3]} << 24;
  if (frame.length == 0) return FrameStatus::kEmpty;
  if (frame.length > kMaxMessage) return FrameStatus::kTooLong;
  std::vector<uint8_t> message(frame.length);
  if (ReadUpTo(fd, message.data(), message.size()) < message.size()) return FrameStatus::kCutOff;
  frame.type = message[0];
  frame.body.assign(message.begin() + 1, message.end());
  return FrameStatus::kOk;
}

bool WriteFrame(int fd, uint8_t type, const std::vector<uint8_t>& body) {
  const uint32_t length = static_cast<uint32_t>(body.size() + 1);
  std::vector<uint8_t> message = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24), type};
  message.insert(message.end(), body.begin(), body.end());
  size_t done = 0;
  while (done < message.size()) {
    const ssize_t put = send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace sim::tokend
