// The RC4 stream cipher: a key schedule, then a keystream XOR-ed into data.
#pragma once

#include <cstddef>
#include <cstdint>

// One keystream. Wiped when it goes out of scope.
class Rc4State {
 public:
  // key holds keyLength bytes, 1 to 256 (longer keys use their first 256).
  Rc4State(const uint8_t* key, size_t keyLength);
  ~Rc4State();
  Rc4State(const Rc4State&) = delete;
  Rc4State& operator=(const Rc4State&) = delete;

  // XORs length bytes of data in place with the next keystream bytes.
  void Apply(uint8_t* data, size_t length);

 private:
  uint8_t i_ = 0;
  uint8_t j_ = 0;
  uint8_t s_[256];
};
