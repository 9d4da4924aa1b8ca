#include "option_suggestion.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace {

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The option names of command with their dashes; whether each takes a value.
std::vector<std::pair<std::string, bool>> OptionNames(const CLI::App& command) {
  std::vector<std::pair<std::string, bool>> names;
  for (const CLI::Option* option : command.get_options()) {
    const bool value = option->get_items_expected_min() > 0 && !option->get_lnames().empty();
    for (const std::string& name : option->get_lnames()) names.emplace_back("--" + name, value);
    for (const std::string& name : option->get_snames()) names.emplace_back("-" + name, value);
  }
  return names;
}

std::optional<std::string> Closest(const std::string& word, const std::vector<std::pair<std::string, bool>>& names) {
  std::optional<std::string> best;
  size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
  for (const auto& [name, value] : names) {
    const size_t distance = EditDistance(word, name);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = name;
    }
  }
  return best;
}

}  // namespace

std::optional<UnknownOption> FindUnknownOption(const CLI::App& app, const std::vector<std::string>& args) {
  const CLI::App* command = &app;
  size_t first = 0;
  if (!args.empty() && !args[0].starts_with('-')) {
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
      if (sub->get_name() == args[0]) command = sub;
    if (command == &app) return std::nullopt;
    first = 1;
  }
  const auto names = OptionNames(*command);
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg.front() != '-') continue;
    const std::string name = arg.substr(0, arg.find('='));
    const auto known = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == name; });
    if (known == names.end()) return UnknownOption{name, Closest(name, names)};
    if (known->second && name == arg) ++i;  // its value
  }
  return std::nullopt;
}

std::string Describe(const UnknownOption& unknown) {
  return "unknown option " + unknown.word + (unknown.suggestion ? " (did you mean " + *unknown.suggestion + "?)" : "");
}
