#include "common/log_prefix.h"

namespace {

// Decimal digits with a minus sign before a negative value, as %d and %ld.
int WriteDecimal(char* out, long long value) {
  char digits[20];
  int count = 0;
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int used = 0;
  if (value < 0) out[used++] = '-';
  while (count > 0) out[used++] = digits[--count];
  return used;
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
