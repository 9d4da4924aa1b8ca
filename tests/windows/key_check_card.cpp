#include "key_check_card.h"

#include <algorithm>
#include <cstddef>

namespace testing_support::bot {

namespace {

constexpr size_t kRecordSize = 76;
constexpr size_t kInfoBlockSize = 32;

std::vector<uint8_t> Status(uint16_t sw, std::vector<uint8_t> data = {}) {
  data.push_back(static_cast<uint8_t>(sw >> 8));
  data.push_back(static_cast<uint8_t>(sw));
  return data;
}

}  // namespace

// Extended-length commands: CLA INS P1 P2, then 00 and a 16-bit Lc or Le.
std::vector<uint8_t> KeyCheckAnswer(const KeyCheckCardConfig& config, const std::vector<uint8_t>& apdu) {
  if (apdu.size() < 7) return Status(0x6700);
  const uint8_t cla = apdu[0];
  const uint8_t ins = apdu[1];
  const size_t le = 256u * apdu[5] + apdu[6];
  if (cla == 0x00 && ins == 0xA4) {
    if (apdu.size() < 9) return Status(0x6700);
    const uint16_t file = static_cast<uint16_t>(256u * apdu[7] + apdu[8]);
    if (file == 0xDF01) return Status(config.selectStatus);
    return Status(file == 0x0001 ? 0x9000 : 0x6A82);
  }
  if (cla == 0x00 && ins == 0xB0) {
    std::vector<uint8_t> record(kRecordSize, 0);
    // A longer name is cut to 71 bytes (76 - 5), so that it stays inside the record.
    const size_t nameLength = std::min(config.name.size(), kRecordSize - 5);
    record[4] = static_cast<uint8_t>(nameLength);
    std::copy_n(config.name.begin(), nameLength, record.begin() + 5);
    // The top bit of P1 is not part of the offset. Offset 76 is still accepted and gives 9000
    // without data; 77 gives 6B00.
    const size_t offset = 256u * (apdu[2] & 0x7F) + apdu[3];
    if (offset > record.size()) return Status(0x6B00);
    // A read past the end is shortened: 100 bytes from offset 70 give 6.
    const size_t n = std::min(le, record.size() - offset);
    return Status(0x9000, std::vector<uint8_t>(record.begin() + static_cast<ptrdiff_t>(offset),
                                               record.begin() + static_cast<ptrdiff_t>(offset + n)));
  }
  if (cla == 0x80 && ins == 0x32) {
    // The low byte tells the caller the right length: 6C20 for 32 bytes.
    if (le != kInfoBlockSize) return Status(0x6C00 | kInfoBlockSize);
    std::vector<uint8_t> block(kInfoBlockSize, 0);
    block[0] = apdu[3];
    return Status(0x9000, block);  // byte 17 is 0: no line protection
  }
  return Status(0x6D00);
}

}  // namespace testing_support::bot
