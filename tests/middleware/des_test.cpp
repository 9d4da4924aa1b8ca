/*
 * Checks the DES key setup and the single-block encrypt and decrypt functions against fixed known
 * answers and against libcrypto. Tests build a key schedule with `DesSetKey` and pass it to the
 * block functions, comparing results as hex text so that a failure shows readable values. The
 * remaining tests cover what surrounds the cipher: ignored parity bits, work in place, the error
 * codes with their order of precedence, and the clearing of the schedule on destruction.
 */
#include "middleware/DTM/des.h"

#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <new>
#include <random>
#include <string>

#include "common/hex.h"

namespace {

// Wraps the array in a struct so that a block can be returned and copied by value, which a bare
// array cannot.
struct Block {
  uint8_t bytes[8];
};

// `text` must supply 16 hex digits, because that count is passed on regardless of the string's
// real length.
Block FromHex(const char* text) {
  Block block{};
  HexToBytes(block.bytes, text, 16);
  return block;
}

// Always reads 8 bytes. The buffer takes their 16 digits and the terminator, and returning a
// std::string makes the comparisons go by content. The tables are written in capitals, so the
// digits must come out in capitals too.
std::string ToHex(const uint8_t* bytes) {
  char text[17];
  BytesToHex(text, bytes, 8);
  return text;
}

struct KnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
  // Found by GoogleTest through argument-dependent lookup, so a failing case is shown by its key
  // and plaintext.
  friend void PrintTo(const KnownAnswer& c, std::ostream* os) { *os << "key " << c.key << ", plain " << c.plain; }
};

// Published validation tables: variable plaintext, variable key, the
// permutation-operation and substitution-table keys, and the classic example.
constexpr KnownAnswer kKnownAnswers[] = {
    // Variable plaintext under the key 01..01.
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {"0101010101010101", "0800000000000000", "20B9E767B2FB1456"},
    {"0101010101010101", "0400000000000000", "55579380D77138EF"},
    {"0101010101010101", "0200000000000000", "6CC5DEFAAF04512F"},
    {"0101010101010101", "0100000000000000", "0D9F279BA5D87260"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    // Variable key, plaintext 0.
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"1001010101010101", "0000000000000000", "D3746294CA6A6CF3"},
    {"0801010101010101", "0000000000000000", "809F5F873C1FD761"},
    {"0401010101010101", "0000000000000000", "C02FAFFEC989D1FC"},
    {"0201010101010101", "0000000000000000", "4615AA1D33E72F10"},
    // Permutation operation, plaintext 0.
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"1007103489988020", "0000000000000000", "0C0CC00C83EA48FD"},
    {"10071034C8980120", "0000000000000000", "83BC8EF3A6570183"},
    {"1046103489988020", "0000000000000000", "DF725DCAD94EA2E9"},
    {"1086911519190101", "0000000000000000", "E652B53B550BE8B0"},
    // Substitution tables.
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "86A560F10EC6D85B"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "0CD3DA020021DC09"},
    {"43297FAD38E373FE", "762514B829BF486A", "EA676B2CB7DB2B7A"},
    {"07A7137045DA2A16", "3BDD119049372802", "DFD64A815CAF1A0F"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "5C513C9C4886C088"},
    {"37D06BB516CB7546", "164D5E404F275232", "0A2AEEAE3FF4AB77"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "EF1BF03E5DFA575A"},
    {"584023641ABA6176", "004BD6EF09176062", "88BF0DB6D70DEE56"},
    {"025816164629B007", "480D39006EE762F2", "A1F9915541020B56"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "6FBF1CAFCFFD0556"},
    {"4FB05E1515AB73A7", "072D43A077075292", "2F22E49BAB7CA1AC"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "5A6B612CC26CCE4A"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "5F4C038ED12B2E41"},
    {"1C587F1C13924FEF", "305532286D6F295A", "63FAC0D034D9F793"},
    // "Now is t" under 0123456789ABCDEF.
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
};

class DesKnownAnswerTest : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(DesKnownAnswerTest, EncryptsAndDecryptsInBothModes) {
  const KnownAnswer& c = GetParam();
  const Block key = FromHex(c.key);
  const Block plain = FromHex(c.plain);
  const Block cipher = FromHex(c.cipher);
  // The mode given to `DesSetKey` must not matter to the result: a schedule made in either mode
  // has to serve both encryption and decryption, so each row is checked four times.
  for (const int mode : {kDesModeEncrypt, kDesModeDecrypt}) {
    DesKeySchedule schedule;
    ASSERT_EQ(DesSetKey(schedule, key.bytes, sizeof key.bytes, mode), kDesOk);
    uint8_t out[8];
    DesEncryptBlock(schedule, plain.bytes, out);
    EXPECT_EQ(ToHex(out), c.cipher) << "mode " << mode;
    DesDecryptBlock(schedule, cipher.bytes, out);
    EXPECT_EQ(ToHex(out), c.plain) << "mode " << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Published, DesKnownAnswerTest, ::testing::ValuesIn(kKnownAnswers));

TEST(Des, AgreesWithLibcryptoOnRandomKeysAndBlocks) {
  // The fixed seed gives the same keys and blocks on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    uint8_t key[8];
    uint8_t block[8];
    // Keeps the low 8 bits of each 32-bit output, so the keys are not adjusted to have correct
    // parity.
    for (auto& b : key) b = static_cast<uint8_t>(random());
    for (auto& b : block) b = static_cast<uint8_t>(random());

    DesKeySchedule ours;
    ASSERT_EQ(DesSetKey(ours, key, sizeof key, kDesModeEncrypt), kDesOk);
    DES_cblock theirKey;
    std::memcpy(theirKey, key, 8);
    DES_key_schedule theirs;
    // The unchecked variant is needed because random keys seldom have odd parity in all eight
    // bytes, and the checked one would reject them.
    DES_set_key_unchecked(&theirKey, &theirs);

    // One schedule on each side serves both directions. The same random block is used as plaintext
    // and then as ciphertext, so decryption is compared on its own and not merely as the reverse
    // of encryption.
    for (const int direction : {DES_ENCRYPT, DES_DECRYPT}) {
      DES_cblock in;
      DES_cblock expected;
      std::memcpy(in, block, 8);
      DES_ecb_encrypt(&in, &expected, &theirs, direction);
      uint8_t out[8];
      if (direction == DES_ENCRYPT) {
        DesEncryptBlock(ours, block, out);
      } else {
        DesDecryptBlock(ours, block, out);
      }
      ASSERT_EQ(ToHex(out), ToHex(expected)) << "key " << ToHex(key) << " block " << ToHex(block)
                                             << (direction == DES_ENCRYPT ? " encrypt" : " decrypt");
    }
  }
}

TEST(Des, IgnoresParityBitsAndWorksInPlace) {
  const Block key = FromHex("0123456789ABCDEF");
  Block flipped = key;
  // Parity is the lowest bit of each key byte, which DES leaves out of the key schedule: 01
  // becomes 00, 23 becomes 22 and EF becomes EE, with the effective key unchanged.
  for (auto& b : flipped.bytes) b ^= 0x01;
  DesKeySchedule a;
  DesKeySchedule b;
  ASSERT_EQ(DesSetKey(a, key.bytes, 8, kDesModeEncrypt), kDesOk);
  ASSERT_EQ(DesSetKey(b, flipped.bytes, 8, kDesModeEncrypt), kDesOk);
  Block block = FromHex("4E6F772069732074");
  // Input and output are the same array, so the function must not overwrite input it still needs.
  // Encrypting with the flipped key and decrypting with the original shows that the two schedules
  // are interchangeable, and the ciphertext is the one from the last row of the table.
  DesEncryptBlock(b, block.bytes, block.bytes);
  EXPECT_EQ(ToHex(block.bytes), "3FA40E8A984D4815");
  DesDecryptBlock(a, block.bytes, block.bytes);
  EXPECT_EQ(ToHex(block.bytes), "4E6F772069732074");
}

struct ScheduleError {
  size_t keyLength;
  int mode;
  int result;
  friend void PrintTo(const ScheduleError& c, std::ostream* os) {
    *os << "key length " << c.keyLength << ", mode " << c.mode;
  }
};

class DesSetKeyErrorTest : public ::testing::TestWithParam<ScheduleError> {};

TEST_P(DesSetKeyErrorTest, ChecksModeBeforeLengthAndLeavesTheScheduleAlone) {
  const ScheduleError& c = GetParam();
  // Sixteen bytes long, the last eight zero, so that even the longest length tried stays inside
  // the array.
  const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  DesKeySchedule schedule;
  EXPECT_EQ(DesSetKey(schedule, key, c.keyLength, c.mode), c.result);
  // The schedule was never filled, so zero in every subkey shows both that it starts out zeroed
  // and that a refused call writes nothing to it.
  for (const uint64_t subkey : schedule.encrypt) EXPECT_EQ(subkey, 0u);
  for (const uint64_t subkey : schedule.decrypt) EXPECT_EQ(subkey, 0u);
}

// The entry with length 7 and mode 17 is wrong in both respects and expects the mode error, which
// fixes the order of the checks. Lengths 7 and 9 sit on either side of the one accepted length, 8.
INSTANTIATE_TEST_SUITE_P(Cases, DesSetKeyErrorTest,
                         ::testing::Values(ScheduleError{8, 1, kDesBadMode}, ScheduleError{8, -1, kDesBadMode},
                                           ScheduleError{8, 8, kDesBadMode}, ScheduleError{7, 17, kDesBadMode},
                                           ScheduleError{7, kDesModeEncrypt, kDesBadKeyLength},
                                           ScheduleError{9, kDesModeDecrypt, kDesBadKeyLength},
                                           ScheduleError{0, kDesModeEncrypt, kDesBadKeyLength},
                                           ScheduleError{16, kDesModeEncrypt, kDesBadKeyLength}));

TEST(Des, NullKeyCountsAsBadLength) {
  DesKeySchedule schedule;
  // The length is right here, so the null pointer alone causes the error. With a bad mode as well,
  // in the next call, the mode error still wins.
  EXPECT_EQ(DesSetKey(schedule, nullptr, 8, kDesModeEncrypt), kDesBadKeyLength);
  EXPECT_EQ(DesSetKey(schedule, nullptr, 8, 3), kDesBadMode);
}

TEST(Des, ScheduleIsWipedWhenDestroyed) {
  // The schedule is built in a buffer owned by the test, so its bytes can still be inspected once
  // the object is gone. The alignment must be that of the type for placement new.
  alignas(DesKeySchedule) unsigned char storage[sizeof(DesKeySchedule)];
  auto* schedule = new (storage) DesKeySchedule;
  const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  ASSERT_EQ(DesSetKey(*schedule, key, 8, kDesModeEncrypt), kDesOk);
  // Without a nonzero subkey beforehand, the zeros found at the end would prove nothing.
  ASSERT_NE(schedule->encrypt[0], 0u);
  // Called by hand because placement new has no matching delete; the buffer itself is released
  // when the test returns.
  schedule->~DesKeySchedule();
  for (const unsigned char b : storage) ASSERT_EQ(b, 0);
}

}  // namespace
