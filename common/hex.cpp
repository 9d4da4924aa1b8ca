#include "common/hex.h"

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Only the low four bits of the high character survive the shift.
uint8_t HighPart(uint8_t c) { return static_cast<uint8_t>((IsDigit(c) ? c - 48 : c - 7) * 16); }

// Not reduced to four bits: a character outside 0-9, A-F, a-f sets bits of
// the high half too.
uint8_t LowPart(uint8_t c) {
  if (IsDigit(c)) return static_cast<uint8_t>(c - 48);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 55);
  return static_cast<uint8_t>(c - 87);
}

}  // namespace

int32_t HexToBytes(uint8_t* out, const char* text, int32_t length) {
  if (length <= 0) return length / 2;
  const int32_t pairs = (length + 1) / 2;
  for (int32_t i = 0; i < pairs; ++i) {
    const auto c1 = static_cast<uint8_t>(text[2 * i]);
    const auto c2 = static_cast<uint8_t>(text[2 * i + 1]);
    out[i] = static_cast<uint8_t>(HighPart(c1) | LowPart(c2));
  }
  return length / 2;
}

int32_t BytesToHex(char* out, const uint8_t* data, int32_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int32_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  out[length > 0 ? 2 * length : 0] = '\0';
  return 2 * length;
}

int32_t WriteUpperHex(char* out, uint32_t value, int32_t digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int32_t count = 1;
  for (uint32_t rest = value >> 4; rest != 0; rest >>= 4) ++count;
  if (count < digits) count = digits;
  out[count] = '\0';
  for (int32_t i = count - 1; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 0x0F];
  return count;
}
