#include "sim/server/frames.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sim::tokend {
namespace {

constexpr size_t kPrefix = 4;
constexpr size_t kChunk = 4096;
constexpr int kPolls = 64;

}  // namespace

// A reply comes within microseconds, and a reader asleep in recv on a Unix
// socket is woken twice: when the peer takes its request (which frees write
// space) and by the reply. So ask a few times first, giving the core up in
// between, and only then wait (with a timeout, no longer than it leaves).
ssize_t FrameReader::Receive(uint8_t* into, size_t room) {
  for (int i = 0; i < kPolls; ++i) {
    const ssize_t got = recv(fd_, into, room, MSG_DONTWAIT);
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
    sched_yield();
  }
  if (timeout_.count() > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    pollfd entry{fd_, POLLIN, 0};
    const int ready = left <= 0 ? 0 : poll(&entry, 1, static_cast<int>(left));
    if (ready == 0) {
      timedOut_ = true;
      errno = ETIMEDOUT;
    }
    if (ready <= 0) return -1;  // EINTR: asked again
  }
  return recv(fd_, into, room, 0);
}

bool FrameReader::Fill(size_t need) {
  while (Buffered() < need) {
    if (start_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    const size_t old = buffer_.size();
    buffer_.resize(old + std::max(need - old, kChunk));
    const ssize_t got = Receive(buffer_.data() + old, buffer_.size() - old);
    buffer_.resize(old + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
  }
  return true;
}

FrameStatus FrameReader::Read(Frame& frame) {
  timedOut_ = false;
  if (timeout_.count() > 0) deadline_ = Clock::now() + timeout_;
  if (!Fill(kPrefix)) {
    if (timedOut_) return FrameStatus::kTimedOut;
    return Buffered() == 0 ? FrameStatus::kClosed : FrameStatus::kCutOff;
  }
  const uint8_t* prefix = buffer_.data() + start_;
  frame.length = uint32_t{prefix[0]} | uint32_t{prefix[1]} << 8 | uint32_t{prefix[2]} << 16 | uint32_t{prefix[3]} << 24;
  if (frame.length > kMaxMessage) return FrameStatus::kTooLong;  // the connection ends: nothing more is taken
  if (frame.length == 0) {
    start_ += kPrefix;
    return FrameStatus::kEmpty;
  }
  if (!Fill(kPrefix + frame.length)) return timedOut_ ? FrameStatus::kTimedOut : FrameStatus::kCutOff;
  const uint8_t* message = buffer_.data() + start_ + kPrefix;
  frame.type = message[0];
  frame.body.assign(message + 1, message + frame.length);
  start_ += kPrefix + frame.length;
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
