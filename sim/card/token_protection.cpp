/*
 * Derives the session key from information block 2 in two DES steps and covers data with an RC4
 * keystream under it. A block that RequiresLineProtection accepts has at least 18 bytes, which
 * meets the length DeriveSessionKey relies on. Key schedules, the intermediate key and the cipher
 * state are wiped after use.
 */
#include "sim/card/token_protection.h"

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/rc4.h>

#include <cstring>

#include <velmora/provisioned.h>

namespace sim {

namespace {

constexpr size_t kProtectionFlagOffset = 17;
constexpr uint8_t kProtectionFlag = 0x13;
constexpr size_t kKeyInputOffset = 8;

// One single-DES operation on one block; parity bits are ignored.
void DesBlock(const uint8_t* key, const uint8_t* in, uint8_t* out, int direction) {
  DES_cblock keyBlock;
  std::memcpy(keyBlock, key, sizeof keyBlock);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&keyBlock, &schedule);
  DES_cblock input;
  DES_cblock output;
  std::memcpy(input, in, sizeof input);
  DES_ecb_encrypt(&input, &output, &schedule, direction);
  std::memcpy(out, output, sizeof output);
  OPENSSL_cleanse(&schedule, sizeof schedule);
}

}  // namespace

bool RequiresLineProtection(const std::vector<uint8_t>& block2) {
  return block2.size() > kProtectionFlagOffset && block2[kProtectionFlagOffset] == kProtectionFlag;
}

SessionKey DeriveSessionKey(const std::vector<uint8_t>& block2) {
  uint8_t input[8];
  for (size_t k = 0; k < 4; ++k) {
    input[k] = block2[kKeyInputOffset + k];
    // Input 11 22 33 44 becomes 11 22 33 44 EE DD CC BB.
    input[4 + k] = static_cast<uint8_t>(~input[k]);
  }
  uint8_t intermediate[8];
  DesBlock(velmora::provisioned::kLineMasterKey, velmora::provisioned::kLineKeyBlock, intermediate, DES_DECRYPT);
  SessionKey key;
  DesBlock(intermediate, input, key.data(), DES_ENCRYPT);
  OPENSSL_cleanse(intermediate, sizeof intermediate);
  return key;
}

// XOR undoes itself, so the same call enciphers and deciphers. Each call restarts the keystream,
// so a body must be passed whole, not in pieces.
void ApplyKeystream(const SessionKey& key, uint8_t* data, size_t length) {
  RC4_KEY state;
  RC4_set_key(&state, static_cast<int>(key.size()), key.data());
  RC4(&state, length, data, data);
  OPENSSL_cleanse(&state, sizeof state);
}

}  // namespace sim
