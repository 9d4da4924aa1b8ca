// The first word of a command line that names no option of its command,
// with the closest option as a suggestion, for a usage error that names the
// mistake where the parser would list every extra word.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

struct UnknownOption {
  std::string word;
  std::optional<std::string> suggestion;
};

// args: the words after the program's name.
std::optional<UnknownOption> FindUnknownOption(const CLI::App& app, const std::vector<std::string>& args);

// "unknown option --wrold (did you mean --world?)".
std::string Describe(const UnknownOption& unknown);
