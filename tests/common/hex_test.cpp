/*
 * Pins the conversions between bytes and hex digits, including what HexToBytes makes of characters
 * that are not digits. Where a stray write matters, the output is filled with a marker first, so
 * the tests see which bytes were touched as well as the returned count. The round trip then joins
 * both directions over all byte values.
 */
#include "common/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct HexCase {
  const char* text;
  // Counts whole pairs: "123" gives 1 although its odd digit causes a second byte to be written.
  int32_t result;
  std::vector<uint8_t> bytes;  // every byte written, the uncounted odd one included
  friend void PrintTo(const HexCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class HexToBytesTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexToBytesTest, ConvertsByTheDigitArithmetic) {
  const HexCase& c = GetParam();
  uint8_t out[16];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(HexToBytes(out, c.text, static_cast<int32_t>(std::strlen(c.text))), c.result);
  for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]) << "byte " << i;
  EXPECT_EQ(out[c.bytes.size()], 0xEE) << "wrote past the pairs";
}

// The bytes expected for non-digits follow from taking 87 off the character: 'G' is 71 - 87 = -16,
// the byte 0xF0, and 'g' is 16, or 0x10. In "G0" the shift by four pushes the F out of the byte
// and leaves 0x00.
INSTANTIATE_TEST_SUITE_P(Cases, HexToBytesTest,
                         ::testing::Values(HexCase{"9000", 2, {0x90, 0x00}},
                                           HexCase{"abCD", 2, {0xAB, 0xCD}},
                                           HexCase{"123", 1, {0x12, 0xB9}},  // 3 and the NUL: 48 | 169
                                           HexCase{"0G", 1, {0xF0}},
                                           HexCase{"G0", 1, {0x00}},
                                           HexCase{"0g", 1, {0x10}},
                                           HexCase{"ff00FF", 3, {0xFF, 0x00, 0xFF}},
                                           HexCase{"", 0, {}}));

TEST(HexToBytes, NegativeLengthWritesNothing) {
  uint8_t out[2] = {0xEE, 0xEE};
  // -3 halved toward zero is -1, just as a length of 3 gives 1.
  EXPECT_EQ(HexToBytes(out, "12", -3), -1);
  EXPECT_EQ(out[0], 0xEE);
}

TEST(BytesToHex, WritesUpperCaseDigitsAndTerminator) {
  const uint8_t data[] = {0x00, 0xAB, 0xFF};
  char out[8];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(BytesToHex(out, data, 3), 6);
  EXPECT_STREQ(out, "00ABFF");
  // Six digits and the terminator take out[0] to out[6], so this is the first byte that must stay.
  EXPECT_EQ(out[7], 'x');
}

TEST(BytesToHex, EmptyDataWritesOnlyTheTerminator) {
  char out[2] = {'x', 'x'};
  EXPECT_EQ(BytesToHex(out, nullptr, 0), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 'x');
}

TEST(Hex, EveryByteRoundTrips) {
  uint8_t data[256];
  for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(i);
  char text[513];
  ASSERT_EQ(BytesToHex(text, data, 256), 512);
  uint8_t back[256];
  ASSERT_EQ(HexToBytes(back, text, 512), 256);
  EXPECT_EQ(std::memcmp(data, back, 256), 0);
}

// The commands' numbers: the same digits as "%0*X", wider values whole.
TEST(WriteUpperHex, WritesWhatPrintfWrites) {
  const uint32_t values[] = {0, 0x1, 0xF, 0xDF01, 0x7FFF, 0x4C, 0xFFFF, 0x1000000, 0xFFFFFFFF};
  for (uint32_t value : values) {
    // A width below the value's own digits must not cut it: 0xDF01 in 2 stays DF01, while in 6 it
    // becomes 00DF01.
    for (int32_t digits : {0, 1, 2, 4, 6, 8, 10}) {
      char expected[16];
      std::snprintf(expected, sizeof expected, "%0*X", static_cast<int>(digits), static_cast<unsigned>(value));
      char written[16];
      std::memset(written, 'x', sizeof written);
      EXPECT_EQ(WriteUpperHex(written, value, digits), static_cast<int32_t>(std::strlen(expected)));
      EXPECT_STREQ(written, expected) << value << " in " << digits;
    }
  }
}

}  // namespace
