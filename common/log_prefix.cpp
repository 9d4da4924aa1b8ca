#include "common/log_prefix.h"

#include <cstring>

namespace {

// "00" to "99": two digits for one division.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

template <class Unsigned>
int CountDigits(Unsigned value) {
  int count = 1;
  for (; value >= 100; value /= 100) count += 2;
  return value >= 10 ? count + 1 : count;
}

// Written from the last digit back. Division is cheaper on 32 bits, where
// every id of a real system fits.
template <class Unsigned>
int WriteDigits(char* out, Unsigned value) {
  const int count = CountDigits(value);
  char* end = out + count;
  for (; value >= 100; value /= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (value % 100), 2);
  }
  if (value >= 10) {
    std::memcpy(end - 2, kDigitPairs + 2 * value, 2);
  } else {
    end[-1] = static_cast<char>('0' + value);
  }
  return count;
}

// Decimal digits with a minus sign before a negative value, as %d and %ld.
int WriteDecimal(char* out, long long value) {
  int used = 0;
  if (value < 0) out[used++] = '-';
  const unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  return used + (magnitude <= UINT32_MAX ? WriteDigits(out + used, static_cast<uint32_t>(magnitude))
                                         : WriteDigits(out + used, magnitude));
}

}  // namespace

int WriteLogPrefix(char* out, int32_t processId, long threadId) {
  int used = 0;
  out[used++] = '[';
  used += WriteDecimal(out + used, processId);
  out[used++] = '-';
  used += WriteDecimal(out + used, threadId);
  out[used++] = ']';
  out[used++] = ' ';
  out[used] = '\0';
  return used;
}
