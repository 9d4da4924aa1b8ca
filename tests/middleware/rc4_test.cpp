/*
 * Checks Rc4State three ways: against published keystreams, against libcrypto on random keys and
 * data, and for what its destructor leaves in memory. The first two turn buffers into hex text
 * before comparing, so a mismatch prints readably. Apply XORs in place and carries its position
 * from one call to the next, which both the keystream offsets and the split calls depend on.
 */
#include "middleware/DTM/rc4.h"

#include <gtest/gtest.h>
#include <openssl/rc4.h>

#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/hex.h"

namespace {

// The buffer has one spare byte, so it is never empty, and is then cut to the count HexToBytes
// returns. For "0102030405" that is 6 bytes at first, 10 digits passed on, and 5 bytes kept.
std::vector<uint8_t> Bytes(const char* hex) {
  std::vector<uint8_t> bytes(std::char_traits<char>::length(hex) / 2 + 1);
  bytes.resize(static_cast<size_t>(HexToBytes(bytes.data(), hex, static_cast<int32_t>(bytes.size() * 2 - 2))));
  return bytes;
}

// One character more than the digits leaves room for a terminator, which is dropped again: 16
// bytes take 33 characters and return 32.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text(bytes.size() * 2 + 1, '\0');
  BytesToHex(text.data(), bytes.data(), static_cast<int32_t>(bytes.size()));
  text.pop_back();
  return text;
}

struct KeystreamCase {
  const char* key;
  size_t offset;
  const char* keystream;  // 16 bytes from offset
  friend void PrintTo(const KeystreamCase& c, std::ostream* os) { *os << "key " << c.key << ", offset " << c.offset; }
};

// Test vectors for the RC4 stream cipher (RFC 6229).
constexpr KeystreamCase kKeystreams[] = {
    {"0102030405", 0, "B2396305F03DC027CCC3524A0A1118A8"},
    {"0102030405", 16, "6982944F18FC82D589C403A47A0D0919"},
    {"0102030405", 240, "28CB1132C96CE286421DCAADB8B69EAE"},
    {"01020304050607", 0, "293F02D47F37C9B633F2AF5285FEB46B"},
    {"01020304050607", 16, "E620F1390D19BD84E2E0FD752031AFC1"},
    {"0102030405060708", 0, "97AB8A1BF0AFB96132F2F67258DA15A8"},
    {"0102030405060708", 16, "8263EFDB45C4A18684EF87E6B19E5B09"},
    {"0102030405060708090A", 0, "EDE3B04643E586CC907DC21851709902"},
    {"0102030405060708090A", 16, "03516BA78F413BEB223AA5D4D2DF6711"},
    {"0102030405060708090A0B0C0D0E0F10", 0, "9AC7CC9A609D1EF7B2932899CDE41B97"},
    {"0102030405060708090A0B0C0D0E0F10", 16, "5248C4959014126A6E8A84F11D1A9E1C"},
    {"0102030405060708090A0B0C0D0E0F101112131415161718", 0, "0595E57FE5F0BB3C706EDAC8A4B2DB11"},
    {"0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20", 0,
     "EAA6BD25880BF93D3F5D1E4CA2611D91"},
    {"833222772A", 0, "80AD97BDC973DF8A2E879E92A497EFDA"},
    {"833222772A", 16, "20F060C2F2E5126501D3D4FEA10D5FC0"},
};

class Rc4KeystreamTest : public ::testing::TestWithParam<KeystreamCase> {};

TEST_P(Rc4KeystreamTest, MatchesThePublishedKeystream) {
  const KeystreamCase& c = GetParam();
  const std::vector<uint8_t> key = Bytes(c.key);
  Rc4State state(key.data(), key.size());
  // Running offset bytes through the cipher moves the keystream to the wanted position; for offset
  // 0 this is a call of length zero.
  std::vector<uint8_t> skipped(c.offset, 0);
  state.Apply(skipped.data(), skipped.size());
  std::vector<uint8_t> data(16, 0);  // XOR into zeros yields the keystream
  state.Apply(data.data(), data.size());
  EXPECT_EQ(Hex(data), c.keystream);
}

INSTANTIATE_TEST_SUITE_P(Published, Rc4KeystreamTest, ::testing::ValuesIn(kKeystreams));

TEST(Rc4, AgreesWithLibcryptoAcrossSplitCallsAndKeyLengths) {
  // A fixed seed gives the same keys and data on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const size_t keyLength : {1u, 5u, 8u, 13u, 255u, 256u}) {
    std::vector<uint8_t> key(keyLength);
    for (auto& b : key) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> data(1000);
    for (auto& b : data) b = static_cast<uint8_t>(random());

    // The reference result has to be computed first, because Apply overwrites data.
    std::vector<uint8_t> expected(data.size());
    RC4_KEY theirs;
    RC4_set_key(&theirs, static_cast<int>(key.size()), key.data());
    RC4(&theirs, data.size(), data.data(), expected.data());

    Rc4State ours(key.data(), key.size());
    // The pieces 1 + 0 + 499 + 500 cover all 1000 bytes. The empty call must not advance the
    // keystream, or the remaining 999 bytes would differ.
    ours.Apply(data.data(), 1);
    ours.Apply(data.data() + 1, 0);
    ours.Apply(data.data() + 1, 499);
    ours.Apply(data.data() + 500, 500);
    EXPECT_EQ(Hex(data), Hex(expected)) << "key length " << keyLength;
  }
}

TEST(Rc4, StateIsWipedWhenDestroyed) {
  // The test owns the storage, so the bytes can still be inspected after the explicit destructor
  // call.
  alignas(Rc4State) unsigned char storage[sizeof(Rc4State)];
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto* state = new (storage) Rc4State(key, sizeof key);
  uint8_t byte = 0;
  state->Apply(&byte, 1);
  state->~Rc4State();
  for (const unsigned char b : storage) ASSERT_EQ(b, 0);
}

}  // namespace
