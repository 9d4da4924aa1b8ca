/*
 * Expands the simple printf conversions in two passes over the format. AllConversionsTaken first
 * parses the whole format and can refuse it before an argument is read; Expand then walks it
 * again, fetches the arguments and sends text and numbers through Output, which cuts at the room
 * but counts everything. Both passes share ParseConversion, so the second never meets a conversion
 * the first did not accept. A refusal, early or late, leaves the caller's args where they were, so
 * that vsnprintf can start from the first argument.
 */
#include "common/log_format.h"

#include <climits>
#include <cstring>

namespace {

// The widest width taken here; a wider one goes to vsnprintf.
constexpr int kMaxWidth = 64;

// A type of 0 means that no conversion has been accepted; a width of 0 means that none was given.
struct Conversion {
  char type = 0;
  bool isLong = false;
  bool zeroPad = false;
  int width = 0;
};

// Reads the conversion behind a '%'; answers the character after it, or
// nullptr for one that is not taken here.
const char* ParseConversion(const char* p, Conversion* conversion) {
  *conversion = Conversion{};
  if (*p == '%') {
    conversion->type = '%';
    return p + 1;
  }
  if (*p == '0') {
    conversion->zeroPad = true;
    ++p;
  }
  if (*p == '0') return nullptr;  // a repeated flag
  while (*p >= '0' && *p <= '9') {
    conversion->width = conversion->width * 10 + (*p - '0');
    // Checked after each digit, so that a long run of digits cannot overflow the int: 64 passes,
    // 65 is refused.
    if (conversion->width > kMaxWidth) return nullptr;
    ++p;
  }
  // Takes a single l: in %lld the second one reaches the default below, and the format is refused.
  if (*p == 'l') {
    conversion->isLong = true;
    ++p;
  }
  switch (*p) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
      conversion->type = *p;
      return p + 1;
    case 's':
      // %ls would take a wide string, and padding is done here for numbers only.
      if (conversion->isLong || conversion->zeroPad || conversion->width != 0) return nullptr;
      conversion->type = 's';
      return p + 1;
    default:
      return nullptr;
  }
}

// A lone % at the end is refused too, since the parser then finds the terminator where a type
// should be.
bool AllConversionsTaken(const char* format) {
  Conversion conversion;
  for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
    p = ParseConversion(p + 1, &conversion);
    if (p == nullptr) return false;
  }
  return true;
}

// Copies what fits the room and counts the whole text.
class Output {
 public:
  Output(char* out, size_t room) : out_(out), room_(room) {}

  // With a room of 4, "abcdef" stores "abcd" but adds 6 to the total, which is how vsnprintf
  // reports a cut text.
  void Put(const char* text, size_t length) {
    if (used_ < room_) {
      const size_t copied = length < room_ - used_ ? length : room_ - used_;
      std::memcpy(out_ + used_, text, copied);
      used_ += copied;
    }
    total_ += length;
  }

  void Repeat(char c, size_t count) {
    for (size_t i = 0; i < count; ++i) Put(&c, 1);
  }

  // Needs one byte beyond the room, because used_ can equal room_.
  void Terminate() { out_[used_] = '\0'; }
  size_t Total() const { return total_; }

 private:
  char* out_;
  size_t room_;
  size_t used_ = 0;
  size_t total_ = 0;
};

// Writes the digits backwards from end; answers their count. The bases are
// constants, so that no digit costs a division instruction.
size_t HexDigits(char* end, unsigned long long magnitude, bool upper) {
  const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  size_t count = 0;
  // Runs at least once, so that zero still gives one digit.
  do {
    *--end = digitSet[magnitude & 0xF];
    ++count;
    magnitude >>= 4;
  } while (magnitude != 0);
  return count;
}

size_t DecimalDigits(char* end, unsigned long long magnitude) {
  size_t count = 0;
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    ++count;
    magnitude /= 10;
  } while (magnitude != 0);
  return count;
}

void PutNumber(Output& output, const Conversion& conversion, unsigned long long magnitude, bool negative) {
  // The largest 64-bit magnitude has 20 decimal digits; sign and padding go to the output
  // directly.
  char digits[24];
  char* const end = digits + sizeof digits;
  const size_t count = conversion.type == 'x' || conversion.type == 'X'
                           ? HexDigits(end, magnitude, conversion.type == 'X')
                           : DecimalDigits(end, magnitude);
  const size_t length = count + (negative ? 1 : 0);
  // Compared before subtracting, as the unsigned difference would wrap when the number is wider
  // than the width.
  const size_t pad = static_cast<size_t>(conversion.width) > length ? conversion.width - length : 0;
  // Blanks go before the sign, zeros behind it: -42 at width 5 gives two blanks and -42, or -0042
  // with the 0 flag.
  if (!conversion.zeroPad) output.Repeat(' ', pad);
  if (negative) output.Put("-", 1);
  if (conversion.zeroPad) output.Repeat('0', pad);
  output.Put(end - count, count);
}

void PutSigned(Output& output, const Conversion& conversion, long long value) {
  // Negated as unsigned, since the lowest long long has no positive counterpart.
  const unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  PutNumber(output, conversion, magnitude, value < 0);
}

// Answers false at a null string, where the expansion is left to vsnprintf.
bool Expand(Output& output, const char* format, va_list args) {
  Conversion conversion;
  const char* p = format;
  for (const char* mark = std::strchr(p, '%'); mark != nullptr; mark = std::strchr(p, '%')) {
    output.Put(p, static_cast<size_t>(mark - p));
    p = ParseConversion(mark + 1, &conversion);
    switch (conversion.type) {
      case '%':
        output.Put("%", 1);
        break;
      case 'd':
        PutSigned(output, conversion, conversion.isLong ? va_arg(args, long) : va_arg(args, int));
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) return false;
        output.Put(text, std::strlen(text));
        break;
      }
      default:
        // Only u, x and X arrive here, because AllConversionsTaken has already turned away the
        // rest.
        PutNumber(output, conversion, conversion.isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned),
                  false);
        break;
    }
  }
  output.Put(p, std::strlen(p));
  return true;
}

}  // namespace

bool FormatCommonConversions(char* out, size_t room, const char* format, va_list args, int* length) {
  if (!AllConversionsTaken(format)) return false;
  Output output(out, room);
  // Expand reads from a copy: a null string may turn up after earlier arguments were consumed, and
  // vsnprintf must then still see them all.
  va_list copy;
  va_copy(copy, args);
  const bool expanded = Expand(output, format, copy);
  va_end(copy);
  // A text longer than an int can count fails in vsnprintf: left to it.
  if (!expanded || output.Total() > INT_MAX) return false;
  output.Terminate();
  *length = static_cast<int>(output.Total());
  return true;
}
