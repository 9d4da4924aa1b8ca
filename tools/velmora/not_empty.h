// A check for options that name a file: an empty value is refused, never
// taken as "not given".
#pragma once

#include <CLI/CLI.hpp>
#include <string>

inline CLI::Validator NotEmpty() {
  return CLI::Validator([](std::string& value) { return value.empty() ? std::string("must not be empty") : std::string(); },
                        "");
}
