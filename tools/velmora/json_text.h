// JSON strings for the host's --json output.
#pragma once

#include <string>
#include <string_view>

// text (UTF-8) as a quoted JSON string; bytes that are not UTF-8 become
// \u00XX, so the output is always valid JSON.
std::string JsonString(std::string_view text);
