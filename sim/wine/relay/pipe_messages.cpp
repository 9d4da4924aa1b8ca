#include "sim/wine/relay/pipe_messages.h"

#include <algorithm>

#include "sim/server/protocol.h"

namespace sim::wine {
namespace {

constexpr size_t kPrefix = 4;
constexpr size_t kChunk = 4096;

}  // namespace

bool MessageReader::Fill(size_t need) {
  while (buffer_.size() - start_ < need) {
    if (start_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    const size_t old = buffer_.size();
    buffer_.resize(old + std::max(need - old, kChunk));
    DWORD n = 0;
    const bool read = ReadFile(from_, buffer_.data() + old, static_cast<DWORD>(buffer_.size() - old), &n, nullptr);
    buffer_.resize(old + (read ? n : 0));
    if (!read || n == 0) return false;
  }
  return true;
}

ReadStatus MessageReader::Next(std::vector<uint8_t>& message) {
  message.clear();
  if (!Fill(kPrefix)) return buffer_.size() == start_ ? ReadStatus::kClosed : ReadStatus::kCutOff;
  const uint8_t* at = buffer_.data() + start_;
  const uint32_t length = uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
  if (length == 0) return ReadStatus::kEmpty;
  if (length > sim::tokend::kMaxMessage) return ReadStatus::kTooLong;
  if (!Fill(kPrefix + length)) return ReadStatus::kCutOff;
  const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
  message.assign(begin, begin + static_cast<std::ptrdiff_t>(kPrefix + length));
  start_ += kPrefix + length;
  return ReadStatus::kOk;
}

bool WriteAll(HANDLE to, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(to, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) || n == 0)
      return false;
    done += n;
  }
  return true;
}

std::vector<uint8_t> Encode(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> message = sim::tokend::Writer().U32(static_cast<uint32_t>(body.size() + 1)).U8(type).Bytes();
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

std::vector<uint8_t> BodyOf(const std::vector<uint8_t>& message) {
  return message.size() > kPrefix + 1 ? std::vector<uint8_t>(message.begin() + kPrefix + 1, message.end())
                                      : std::vector<uint8_t>();
}

}  // namespace sim::wine
