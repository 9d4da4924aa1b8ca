#include "common/log_prefix.h"

namespace {

// Division by ten is cheaper on 32 bits, where every id of a real system fits.
template <class Unsigned>
int WriteDigits(char* out, Unsigned value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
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
