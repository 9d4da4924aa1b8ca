// JSON text with the line of every field: the world file's errors that are
// found after parsing (a bad value, an unknown field) name a line too.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace sim {

struct JsonWithLines {
  nlohmann::json value;
  // The 1-based line of each object field and array element, by JSON pointer.
  std::map<std::string, int> lines;

  // The line of pointer, or of its nearest parent that has one; 1 for the root.
  int LineOf(const std::string& pointer) const;
};

struct JsonSyntaxError {
  int line;
  std::string what;
  std::string pointer;  // the field it is about, when it is about one
};

// Parses text (comments allowed). A field named twice in one object is an
// error, not a silent overwrite.
std::variant<JsonWithLines, JsonSyntaxError> ParseJsonWithLines(std::string_view text);

// A JSON pointer reference token: "~" and "/" escaped.
std::string PointerToken(std::string_view key);

}  // namespace sim
