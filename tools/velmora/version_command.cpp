#include "version_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "exit_status.h"
#include "failure_report.h"
#include "installed_version.h"
#include "json_text.h"
#include "library.h"
#include "system_options.h"
#include "velmora/velmora.h"

namespace {

constexpr int kExitNewer = 0;
constexpr int kExitNotNewer = 1;
constexpr int kExitUnusable = 2;

struct VersionOptions {
  std::string text;
  bool json = false;
  std::function<int()> prepareSystem;
};

struct Answer {
  int result;  // KDX_Velmora's
  const char* words;
  const char* unusable;  // which side, when the result is -1
};

// KDX_Velmora said -1: a valid text of its own tells whether the caller's
// text or the installed version is the unusable one.
Answer AnswerOf(decltype(KDX_Velmora)* compare, const std::string& text) {
  constexpr char kValidText[] = "0.0.0.0";
  switch (compare(text.c_str())) {
    case 1:
      return {1, "newer", nullptr};
    case 0:
      return {0, "not newer", nullptr};
    default:
      return {-1, "unusable", compare(kValidText) != -1 ? "text" : "installed"};
  }
}

std::string InstalledWords(const InstalledVersion& installed) {
  const std::string where = " (" + RegistryName() + ", " + InstalledVersionKey() + ", value " + InstalledVersionValue() + ")";
  if (installed.version) return *installed.version + where;
  if (!installed.recorded) return "no CSP recorded" + where;
  return "unreadable: " + installed.why + where;
}

void PrintWords(const VersionOptions& options, const Answer& answer, const InstalledVersion& installed) {
  if (answer.result == 1) std::cout << "newer: install or update\n";
  else if (answer.result == 0) std::cout << "not newer\n";
  else if (std::string(answer.unusable) == "text")
    std::cout << "unusable version text: TEXT \"" << options.text
              << "\" is not four numbers from 0 to 9999 separated by full stops\n";
  else
    std::cout << "unusable installed version: \"" << installed.version.value_or("") << "\" (" << RegistryName() << ", "
              << InstalledVersionKey() << ", value " << InstalledVersionValue() << ")\n";
  std::cout << "  this version:      " << options.text << "\n"
            << "  installed version: " << InstalledWords(installed) << "\n";
}

void PrintJson(const VersionOptions& options, const Answer& answer, const InstalledVersion& installed) {
  const std::optional<std::string> unusable = answer.unusable ? std::optional<std::string>(answer.unusable) : std::nullopt;
  const std::optional<std::string> why = installed.why.empty() ? std::nullopt : std::optional<std::string>(installed.why);
  std::cout << "{\"schema\": " << kJsonSchema << ", \"version\": " << JsonString(options.text)
            << ", \"installed\": {\"version\": " << JsonStringOrNull(installed.version)
            << ", \"recorded\": " << JsonBool(installed.recorded) << ", \"unreadable\": " << JsonStringOrNull(why)
            << ", \"registry\": " << JsonString(RegistryName()) << ", \"key\": " << JsonString(InstalledVersionKey())
            << ", \"value\": " << JsonString(InstalledVersionValue())
            << "}, \"result\": " << answer.result << ", \"answer\": " << JsonString(answer.words)
            << ", \"unusable\": " << JsonStringOrNull(unusable) << "}\n";
}

int RunVersion(const VersionOptions& options) {
  if (const int status = options.prepareSystem(); status != 0) return status;
  std::string error;
  const auto library = VelmoraLibrary::Load(error);
  auto* compare = library == nullptr ? nullptr : library->Export<decltype(KDX_Velmora)>("KDX_Velmora", error);
  if (compare == nullptr) return Fail(kExitLibraryError, error);
  const Answer answer = AnswerOf(compare, options.text);
  const InstalledVersion installed = ReadInstalledVersion();
  if (options.json) PrintJson(options, answer, installed);
  else PrintWords(options, answer, installed);
  return answer.result == 1 ? kExitNewer : answer.result == 0 ? kExitNotNewer : kExitUnusable;
}

}  // namespace

void AddVersionCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<VersionOptions>();
  CLI::App* command = app.add_subcommand(
      "version", "Tell whether TEXT (such as 2.1.0.5) is newer than the version of the installed CSP");
  command->add_option("TEXT", options->text, "The version to install: four numbers separated by full stops")
      ->required();
  command->add_flag("--json", options->json, "Answer in JSON (docs/json.md): both versions and the answer");
  options->prepareSystem = AddSystemOptions(*command, true, false);
  command->footer(std::string("Exit status:\n"
                              "  0   newer: install or update (also when no CSP version is installed)\n"
                              "  1   not newer\n"
                              "  2   unusable version text (TEXT or the installed version)\n") +
                  CommonExitStatusHelp(true));
  command->callback([options, &status] { status = RunVersion(*options); });
}
