#include "sim/wine/relay/pipe_messages.h"

#include "sim/server/protocol.h"

namespace sim::wine {
namespace {

constexpr size_t kPrefix = 4;

bool ReadAll(HANDLE from, uint8_t* bytes, size_t length) {
  while (length > 0) {
    DWORD n = 0;
    if (!ReadFile(from, bytes, static_cast<DWORD>(length), &n, nullptr) || n == 0) return false;
    bytes += n;
    length -= n;
  }
  return true;
}

}  // namespace

ReadStatus ReadMessage(HANDLE from, std::vector<uint8_t>& message) {
  message.assign(kPrefix, 0);
  DWORD n = 0;
  if (!ReadFile(from, message.data(), kPrefix, &n, nullptr) || n == 0) return ReadStatus::kClosed;
  if (!ReadAll(from, message.data() + n, kPrefix - n)) return ReadStatus::kCutOff;
  const uint32_t length = uint32_t{message[0]} | uint32_t{message[1]} << 8 | uint32_t{message[2]} << 16 |
                          uint32_t{message[3]} << 24;
  if (length == 0) return ReadStatus::kEmpty;
  if (length > sim::tokend::kMaxMessage) return ReadStatus::kTooLong;
  message.resize(kPrefix + length);
  return ReadAll(from, message.data() + kPrefix, length) ? ReadStatus::kOk : ReadStatus::kCutOff;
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
