#include "reg_file.h"

#include <algorithm>

namespace standin {
namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// Windows keeps a key tree within 512 levels; the bound also keeps the
// recursive teardown of a tree from a hostile file off the end of the stack.
constexpr size_t kMaxKeyDepth = 512;

struct RootName {
  std::string_view name;
  RegRoot root;
};
constexpr RootName kRootNames[] = {
    {"HKEY_CLASSES_ROOT", RegRoot::kClassesRoot},     {"HKCR", RegRoot::kClassesRoot},
    {"HKEY_CURRENT_USER", RegRoot::kCurrentUser},     {"HKCU", RegRoot::kCurrentUser},
    {"HKEY_LOCAL_MACHINE", RegRoot::kLocalMachine},   {"HKLM", RegRoot::kLocalMachine},
    {"HKEY_USERS", RegRoot::kUsers},                  {"HKU", RegRoot::kUsers},
    {"HKEY_CURRENT_CONFIG", RegRoot::kCurrentConfig}, {"HKCC", RegRoot::kCurrentConfig},
};

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldCase(x) == FoldCase(y);
         });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads up to maxDigits hex digits from the front of text; false when there is none.
bool ReadHexNumber(std::string_view& text, size_t maxDigits, uint32_t& value) {
  size_t count = 0;
  value = 0;
  while (count < text.size() && count < maxDigits && HexDigit(text[count]) >= 0) {
    value = value << 4 | static_cast<uint32_t>(HexDigit(text[count]));
    ++count;
  }
  text.remove_prefix(count);
  return count > 0;
}

void AppendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | codePoint >> 6));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | codePoint >> 12));
    out.push_back(static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | codePoint >> 18));
    out.push_back(static_cast<char>(0x80 | (codePoint >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// bytes holds an even number of bytes. An unpaired surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  auto unit = [&bytes](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}

  std::variant<RegTree, RegParseError> Run() {
    const std::string_view header = lines_.empty() ? std::string_view() : Trim(lines_[0]);
    if (header != kHeader5 && header != kHeader4)
      return RegParseError{1, "missing header: expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\""};
    // Version 5 files hold the text of hex(1), hex(2) and hex(7) values in UTF-16LE.
    utf16Values_ = header == kHeader5;
    for (index_ = 1; index_ < lines_.size(); ++index_) {
      const std::string_view line = Trim(lines_[index_]);
      if (line.empty() || line.front() == ';') continue;
      const bool ok = line.front() == '[' ? ParseKeyLine(line) : ParseValueLine(line);
      if (!ok) return std::move(*error_);
    }
    return std::move(tree_);
  }

 private:
  bool Fail(std::string what) {
    error_ = RegParseError{static_cast<int>(index_ + 1), std::move(what)};
    return false;
  }

  bool ParseKeyLine(std::string_view line) {
    if (line.back() != ']') return Fail("a key line must end with ]");
    std::string_view path = line.substr(1, line.size() - 2);
    const bool remove = !path.empty() && path.front() == '-';
    if (remove) path.remove_prefix(1);
    const size_t separator = path.find('\\');
    const std::string_view rootName = path.substr(0, separator);
    const RootName* root = std::find_if(std::begin(kRootNames), std::end(kRootNames),
                                        [rootName](const RootName& r) { return EqualsNoCase(r.name, rootName); });
    if (root == std::end(kRootNames)) return Fail("unknown root key \"" + std::string(rootName) + "\"");

    std::vector<std::string_view> names;
    for (std::string_view rest = separator == std::string_view::npos ? std::string_view() : path.substr(separator);
         !rest.empty();) {
      rest.remove_prefix(1);  // the backslash
      const size_t next = rest.find('\\');
      names.push_back(rest.substr(0, next));
      if (names.back().empty()) return Fail("empty key name in \"" + std::string(path) + "\"");
      if (names.size() > kMaxKeyDepth) return Fail("key path deeper than 512 levels");
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    }

    RegKey* key = &tree_.roots[static_cast<size_t>(root->root)];
    if (remove) {
      if (names.empty()) return Fail("a root key cannot be deleted");
      for (size_t i = 0; key != nullptr && i + 1 < names.size(); ++i) {
        auto it = key->subkeys.find(names[i]);
        key = it == key->subkeys.end() ? nullptr : it->second.get();
      }
      if (key != nullptr) {
        auto it = key->subkeys.find(names.back());
        if (it != key->subkeys.end()) key->subkeys.erase(it);
      }
      current_ = nullptr;
      return true;
    }
    for (std::string_view name : names) {
      auto it = key->subkeys.find(name);
      if (it == key->subkeys.end())
        it = key->subkeys.emplace(std::string(name), std::make_unique<RegKey>()).first;
      key = it->second.get();
    }
    current_ = key;
    return true;
  }

  bool ParseValueLine(std::string_view rest) {
    std::string name;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else if (rest.front() == '"') {
      if (!ParseQuoted(rest, name)) return false;
    } else {
      return Fail("expected \"name\"=, @= or a [key]");
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return Fail("expected = after the value name");
    if (current_ == nullptr) return Fail("value outside of a key");
    rest = TrimLeft(rest.substr(1));

    if (!rest.empty() && rest.front() == '-') {
      if (!ExpectEnd(rest.substr(1))) return false;
      auto it = current_->values.find(name);
      if (it != current_->values.end()) current_->values.erase(it);
      return true;
    }
    RegValue value;
    if (!ParseData(rest, value)) return false;
    auto it = current_->values.find(name);
    if (it == current_->values.end()) {
      current_->values.emplace(std::move(name), std::move(value));
    } else {
      it->second = std::move(value);  // the last one wins; the name keeps its first spelling
    }
    return true;
  }

  bool ParseData(std::string_view rest, RegValue& value) {
    if (!rest.empty() && rest.front() == '"') {
      std::string text;
      if (!ParseQuoted(rest, text) || !ExpectEnd(rest)) return false;
      value.type = REG_SZ;
      value.data.assign(text.begin(), text.end());
      value.data.push_back(0);
      return true;
    }
    if (StartsWithNoCase(rest, "dword:")) {
      rest.remove_prefix(6);
      uint32_t number = 0;
      if (!ReadHexNumber(rest, 8, number) || (!rest.empty() && HexDigit(rest.front()) >= 0))
        return Fail("dword: needs 1 to 8 hex digits");
      if (!ExpectEnd(rest)) return false;
      value.type = REG_DWORD;
      value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                    static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
      return true;
    }
    if (StartsWithNoCase(rest, "hex")) {
      rest.remove_prefix(3);
      value.type = REG_BINARY;
      if (!rest.empty() && rest.front() == '(') {
        rest.remove_prefix(1);
        if (!ReadHexNumber(rest, 8, value.type) || rest.empty() || rest.front() != ')')
          return Fail("hex(N): needs a type of 1 to 8 hex digits");
        rest.remove_prefix(1);
      }
      if (rest.empty() || rest.front() != ':') return Fail("expected : after hex");
      if (!ParseHexBytes(rest.substr(1), value.data)) return false;
      const bool text = value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ;
      if (text && utf16Values_) {
        if (value.data.size() % 2 != 0) return Fail("UTF-16 text of odd length");
        const std::string narrow = Utf16LeToUtf8(
            std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
        value.data.assign(narrow.begin(), narrow.end());
      }
      return true;
    }
    return Fail("unknown value data: expected \"text\", dword:, hex: or hex(N):");
  }

  // rest starts with the opening quote; on success it continues behind the closing one.
  bool ParseQuoted(std::string_view& rest, std::string& out) {
    size_t i = 1;
    for (;;) {
      if (i >= rest.size()) return Fail("unterminated text: missing \"");
      const char c = rest[i];
      if (c == '"') break;
      if (c == '\\') {
        if (i + 1 >= rest.size()) return Fail("unterminated text: missing \"");
        const char escaped = rest[i + 1];
        if (escaped != '\\' && escaped != '"')
          return Fail(std::string("unknown escape \\") + escaped + " (write \\\\ for a backslash)");
        out.push_back(escaped);
        i += 2;
      } else {
        out.push_back(c);
        ++i;
      }
    }
    rest.remove_prefix(i + 1);
    return true;
  }

  // Comma-separated bytes; a backslash after a comma continues on the next line.
  bool ParseHexBytes(std::string_view rest, std::vector<uint8_t>& out) {
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() == ';') return true;
    for (;;) {
      uint32_t byte = 0;
      if (!ReadHexNumber(rest, 2, byte)) return Fail("expected a hex byte");
      out.push_back(static_cast<uint8_t>(byte));
      rest = TrimLeft(rest);
      if (rest.empty() || rest.front() == ';') return true;
      if (rest.front() != ',') return Fail("expected , between hex bytes");
      rest = TrimLeft(rest.substr(1));
      if (Trim(rest) == "\\") {
        if (index_ + 1 >= lines_.size()) return Fail("line continues past the end of the file");
        rest = TrimLeft(lines_[++index_]);
      }
    }
  }

  bool ExpectEnd(std::string_view rest) {
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() == ';') return true;
    return Fail("unexpected text after the value: " + std::string(rest));
  }

  std::vector<std::string_view> lines_;
  size_t index_ = 0;
  bool utf16Values_ = false;
  RegTree tree_;
  RegKey* current_ = nullptr;
  std::optional<RegParseError> error_;
};

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return FoldCase(x) < FoldCase(y); });
}

std::variant<RegTree, RegParseError> ParseRegFile(std::string_view text) {
  std::string decoded;
  if (text.substr(0, 2) == "\xFF\xFE") {
    if (text.size() % 2 != 0) return RegParseError{1, "UTF-16 text of odd length"};
    decoded = Utf16LeToUtf8(text.substr(2));
    text = decoded;
  } else if (text.substr(0, 2) == "\xFE\xFF") {
    return RegParseError{1, "UTF-16 big-endian text is not supported: save it as UTF-16LE or UTF-8"};
  } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  return Parser(SplitLines(text)).Run();
}

const RegKey* FindSubkey(const RegKey& key, std::string_view path) {
  const RegKey* current = &key;
  while (!path.empty()) {
    const size_t end = path.find('\\');
    const std::string_view name = path.substr(0, end);
    if (name.empty()) return nullptr;
    auto it = current->subkeys.find(name);
    if (it == current->subkeys.end()) return nullptr;
    current = it->second.get();
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
    if (path.empty()) return nullptr;  // a trailing backslash leaves an empty name
  }
  return current;
}

}  // namespace standin
