// The token's side of line protection, on OpenSSL's libcrypto: the session key
// from information block 2 and the provisioned values, and the RC4 keystream
// that covers command bodies and reply data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

using SessionKey = std::array<uint8_t, 8>;

// Block 2 asks for line protection when its byte 17 is 0x13.
bool RequiresLineProtection(const std::vector<uint8_t>& block2);

// B = block2[8..11] and their complements; the intermediate key is
// kLineKeyBlock DES-decrypted under kLineMasterKey; the session key is B
// DES-encrypted under the intermediate key. block2 holds at least 12 bytes.
SessionKey DeriveSessionKey(const std::vector<uint8_t>& block2);

// XORs data in place with a fresh RC4 keystream under key, from its first byte.
void ApplyKeystream(const SessionKey& key, uint8_t* data, size_t length);

}  // namespace sim
