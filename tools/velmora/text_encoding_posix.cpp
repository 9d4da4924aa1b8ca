#include <iconv.h>
#include <unistd.h>

#include "text_encoding.h"

std::string GbkToUtf8(std::string_view text) {
  iconv_t converter = iconv_open("UTF-8", "GBK");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string out(text.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* to = out.data();
  size_t toLeft = out.size();
  // A byte that is not GBK is copied as it is, and the conversion goes on.
  while (inLeft > 0 && iconv(converter, &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
    *to++ = *in++;
    --inLeft;
    --toLeft;
  }
  iconv_close(converter);
  out.resize(out.size() - toLeft);
  return out;
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }
