#include "json_text.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const size_t length = byte >= 0xF0 && byte < 0xF5 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 && byte < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the text counts as invalid, so the loop below stays within
  // the text.
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  return length;
}

void AppendEscape(std::string& out, unsigned char byte) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", byte);
  out += escape;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      const size_t length = Utf8Length(text, at);
      if (length == 0) AppendEscape(out, byte);
      else out.append(text.substr(at, length));
      at += length == 0 ? 1 : length;
      continue;
    }
    if (byte == '"' || byte == '\\') out += '\\';
    if (byte == '\n') out += "\\n";
    else if (byte < 0x20) AppendEscape(out, byte);
    else out += static_cast<char>(byte);
    ++at;
  }
  return out + "\"";
}

std::string JsonStringOrNull(const std::optional<std::string>& text) { return text ? JsonString(*text) : "null"; }

std::string JsonBool(bool value) { return value ? "true" : "false"; }

std::string JsonBool(const std::optional<bool>& value) { return value ? JsonBool(*value) : "null"; }
