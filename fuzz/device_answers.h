// What the transport fuzzers share: the fuzzer's bytes as a stream of device
// answers, and the exchanges a provider runs over an open device. Each call
// of a fuzz device takes what it needs from the front of the stream; once the
// bytes run out every call fails, so the retry and poll loops end at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "middleware/DTM/tsp_base.h"
#include "win32/types.h"

namespace fuzz {

class AnswerStream {
 public:
  AnswerStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return position_ >= size_; }
  uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }
  uint16_t Word() {
    const uint8_t high = Byte();
    return static_cast<uint16_t>((high << 8) | Byte());
  }
  // Copies up to count bytes to out and returns how many there were.
  size_t Bytes(uint8_t* out, size_t count) {
    const size_t n = std::min(count, size_ - std::min(position_, size_));
    if (n > 0) std::memcpy(out, data_ + position_, n);
    position_ += n;
    return n;
  }
  // The result of one driver call: mostly success, sometimes one of the
  // errors the providers treat apart; a plain failure once the bytes are out.
  DWORD Result() {
    if (Empty()) return ERROR_GEN_FAILURE;
    switch (Byte() % 8) {
      case 5:
        return ERROR_DEVICE_NOT_CONNECTED;
      case 6:
        return ERROR_GEN_FAILURE;
      case 7:
        return ERROR_IO_DEVICE;
      default:
        return ERROR_SUCCESS;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Commands for XSendAPDU: a select, a read, one without a status word (CLA,
// INS, P1 and P2 zero) and a long-running one.
inline constexpr const char* kCommands[] = {"00A40000000002DF01", "00B0000000000020", "0000000000000000",
                                            "80CE000000"};

// One exchange whose shape the stream picks: SendData with a command length
// and reply capacity of its choice, or XSendAPDU with a reply area of its
// choice. Areas are heap blocks of exactly the size passed, so that a write
// past them is seen; a result outside the contract aborts.
inline void RunExchange(TBaseTSP& tsp, void* handle, AnswerStream& stream) {
  const uint8_t kind = stream.Byte();
  if (kind % 2 == 0) {
    std::vector<uint8_t> command(stream.Word() % (kMaxApduBytes + 64), 0xA5);
    const uint32_t capacity = stream.Word() % (kMaxReplyBytes + 1);
    std::vector<uint8_t> reply(capacity);
    const int32_t n = tsp.SendData(handle, command.data(), static_cast<uint32_t>(command.size()), reply.data(),
                                   capacity);
    if (n < -1 || n > static_cast<int32_t>(capacity)) std::abort();
    return;
  }
  const char* command = kCommands[(kind >> 1) % (sizeof kCommands / sizeof kCommands[0])];
  const size_t replySize = stream.Word() % (2 * kMaxReplyBytes + 2);
  std::vector<char> reply(replySize, 'x');
  uint32_t status = 0;
  const int32_t n = tsp.XSendAPDU(handle, command, reply.data(), replySize, &status);
  if (n >= 0 && (2 * static_cast<size_t>(n) + 1 > replySize || reply[2 * n] != '\0')) std::abort();
}

// What a reader does with a provider: lists the devices, opens the first one
// listed and exchanges until the stream is out (at most 16 times).
inline void DriveProvider(TBaseTSP& tsp, AnswerStream& stream) {
  constexpr int kMaxExchanges = 16;
  tsp.Init();
  std::vector<char> names(kNameListScratchSize);
  const int32_t count = tsp.EnumDevice(names.data(), names.size());
  if (count < 0 || static_cast<size_t>(count) > names.size()) std::abort();
  if (void* handle = count > 0 ? tsp.OpenDevice(names.data()) : nullptr) {
    for (int i = 0; i < kMaxExchanges && !stream.Empty(); ++i) RunExchange(tsp, handle, stream);
    tsp.CloseDevice(handle);
  }
  tsp.Uninit();
}

}  // namespace fuzz
