/*
 * Turns each byte into two upper-case digits, high half first, so 0x3A becomes "3A" and no bytes
 * give an empty string.
 */
#include "sim/card/hex_text.h"

namespace sim {

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * bytes.size());
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

}  // namespace sim
