// Wipes secrets (keys, key schedules) so that the compiler cannot drop the
// writes as dead stores.
#pragma once

#include <cstddef>

inline void SecureWipe(void* data, size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}
