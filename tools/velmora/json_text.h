// JSON values for the host's --json output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// text (UTF-8) as a quoted JSON string; bytes that are not UTF-8 become
// \u00XX, so the output is always valid JSON.
std::string JsonString(std::string_view text);

// The string, or null when there is none.
std::string JsonStringOrNull(const std::optional<std::string>& text);

std::string JsonBool(bool value);
std::string JsonBool(const std::optional<bool>& value);
