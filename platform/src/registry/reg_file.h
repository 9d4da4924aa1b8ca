// The .reg text that regedit exports ("REGEDIT4" or "Windows Registry Editor
// Version 5.00"), parsed into a tree of keys and values. Parsing is a pure
// function of the text: a tree, or the first fault with its line number.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "win32/types.h"

namespace standin {

// Key and value names compare without regard to (ASCII) case.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

struct RegValue {
  DWORD type = REG_NONE;
  // As RegQueryValueExA returns it: narrow text with its terminator for
  // strings, four little-endian bytes for a dword.
  std::vector<uint8_t> data;
};

struct RegKey {
  std::map<std::string, std::unique_ptr<RegKey>, CaseInsensitiveLess> subkeys;
  std::map<std::string, RegValue, CaseInsensitiveLess> values;  // "" is the default value (@)
};

enum class RegRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kCurrentConfig };
inline constexpr size_t kRegRootCount = 5;

struct RegTree {
  std::array<RegKey, kRegRootCount> roots;
  const RegKey& Root(RegRoot root) const { return roots[static_cast<size_t>(root)]; }
};

struct RegParseError {
  int line = 0;  // 1-based
  std::string what;
};

// Accepts ASCII or UTF-8 text (a UTF-8 BOM is skipped) and UTF-16LE text
// with its BOM, lines ending in LF or CR LF.
std::variant<RegTree, RegParseError> ParseRegFile(std::string_view text);

// Follows a backslash-separated path below key; an empty path is key itself.
// Null when a component is missing or empty.
const RegKey* FindSubkey(const RegKey& key, std::string_view path);

}  // namespace standin
