/*
 * Encrypts or decrypts data in place: the constructor shuffles s_ by the key, and successive Apply
 * calls continue one keystream, so both sides must process bytes in the same order.
 */
#include "middleware/DTM/rc4.h"

#include "common/secure_wipe.h"

#include <utility>

Rc4State::Rc4State(const uint8_t* key, size_t keyLength) {
  for (size_t k = 0; k < 256; ++k) s_[k] = static_cast<uint8_t>(k);
  uint8_t j = 0;
  for (size_t k = 0; k < 256; ++k) {
    j = static_cast<uint8_t>(j + s_[k] + key[k % keyLength]);
    std::swap(s_[k], s_[j]);
  }
}

Rc4State::~Rc4State() {
  SecureWipe(s_, sizeof s_);
  SecureWipe(&i_, sizeof i_);
  SecureWipe(&j_, sizeof j_);
}

void Rc4State::Apply(uint8_t* data, size_t length) {
  for (size_t k = 0; k < length; ++k) {
    i_ = static_cast<uint8_t>(i_ + 1);
    j_ = static_cast<uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    // The cast wraps the sum to a table index: 200 + 100 gives 44.
    data[k] ^= s_[static_cast<uint8_t>(s_[i_] + s_[j_])];
  }
}
