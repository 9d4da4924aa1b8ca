// Single DES on one 8-byte block (encryption and decryption, no chaining).
// Blocks and keys are big-endian: the first byte holds the most significant
// bits. Key parity bits are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kDesBlockSize = 8;
inline constexpr size_t kDesKeySize = 8;

// Modes the key schedule accepts. The schedule always holds both subkey
// sets, so either mode serves encryption and decryption alike.
inline constexpr int kDesModeEncrypt = 0;
inline constexpr int kDesModeDecrypt = 16;

// Results of DesSetKey.
inline constexpr int kDesOk = 0;
inline constexpr int kDesBadKeyLength = 3;
inline constexpr int kDesBadMode = 4;

// The 16 encryption subkeys and, in reverse order, the 16 decryption subkeys
// (48 bits each). Wiped when the schedule goes out of scope.
struct DesKeySchedule {
  DesKeySchedule() = default;
  ~DesKeySchedule();
  DesKeySchedule(const DesKeySchedule&) = delete;
  DesKeySchedule& operator=(const DesKeySchedule&) = delete;

  uint64_t encrypt[16] = {};
  uint64_t decrypt[16] = {};
};

// Builds both subkey sets from key. The mode is checked first (kDesBadMode),
// then the key length (kDesBadKeyLength, also for a null key); kDesOk on
// success. On failure the
// schedule is left as it was.
int DesSetKey(DesKeySchedule& schedule, const uint8_t* key, size_t keyLength, int mode);

// in and out hold kDesBlockSize bytes each and may be the same area.
void DesEncryptBlock(const DesKeySchedule& schedule, const uint8_t* in, uint8_t* out);
void DesDecryptBlock(const DesKeySchedule& schedule, const uint8_t* in, uint8_t* out);
