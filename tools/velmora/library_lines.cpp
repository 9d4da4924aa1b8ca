#include "library_lines.h"

#include <cctype>

namespace {

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The fixed text of format from at up to its next conversion or its end.
std::string_view FixedText(std::string_view format, size_t at) { return format.substr(at, format.find('%', at) - at); }

}  // namespace

std::optional<std::vector<std::string_view>> MatchLine(const LibraryLine& line, std::string_view body) {
  const std::string_view format = line.format;
  std::vector<std::string_view> fields;
  size_t f = 0;
  size_t b = 0;
  while (f < format.size()) {
    if (format[f] != '%') {
      const std::string_view fixed = FixedText(format, f);
      if (body.substr(b, fixed.size()) != fixed) return std::nullopt;
      f += fixed.size();
      b += fixed.size();
      continue;
    }
    ++f;
    while (f < format.size() && (IsDigit(format[f]) || format[f] == 'l')) ++f;  // width, length
    if (f == format.size()) return std::nullopt;
    const char conversion = format[f++];
    const size_t start = b;
    if (conversion == 's') {
      const std::string_view next = FixedText(format, f);
      const size_t end = next.empty() ? body.size() : body.find(next, b);
      if (end == std::string_view::npos) return std::nullopt;
      b = end;
    } else if (conversion == 'd') {
      if (b < body.size() && body[b] == '-') ++b;
      while (b < body.size() && IsDigit(body[b])) ++b;
      if (b == start || body[b - 1] == '-') return std::nullopt;
    } else {
      while (b < body.size() && IsHexDigit(body[b])) ++b;
      if (b == start) return std::nullopt;
    }
    fields.push_back(body.substr(start, b - start));
  }
  if (b != body.size()) return std::nullopt;
  return fields;
}
