/*
 * Registers the version command and turns the library's comparison result into a line on stdout
 * and an exit status. Parsing fills the shared options, then the callback runs RunVersion, which
 * prepares the system, loads the library, looks up the comparison function and calls it. When the
 * library finds a version unusable, a second call settles which of the two texts to blame.
 */
#include "version_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "exit_status.h"
#include "installed_version.h"
#include "library.h"
#include "system_options.h"
#include "velmora/velmora.h"

namespace {

constexpr int kExitNewer = 0;
constexpr int kExitNotNewer = 1;
constexpr int kExitUnusable = 2;

struct VersionOptions {
  std::string text;
  std::function<int()> prepareSystem;
};

// KDX_Velmora said -1: a valid text of its own tells whether the caller's
// text or the installed version is the unusable one.
void SayUnusable(decltype(KDX_Velmora)* compare, const std::string& text) {
  constexpr char kValidText[] = "0.0.0.0";
  // Any answer but -1 shows that the installed version can be compared, so TEXT is at fault. A
  // second -1 blames the installed version, even if TEXT is bad too.
  if (compare(kValidText) != -1) {
    std::cout << "unusable version text: TEXT \"" << text
              << "\" is not four numbers from 0 to 9999 separated by full stops\n";
    return;
  }
  std::cout << "unusable installed version: \"" << ReadInstalledVersion().value_or("") << "\" (" << RegistryName()
            << ", " << InstalledVersionKey() << ")\n";
}

int RunVersion(const VersionOptions& options) {
  // Must come before Load: the library is to find the world and the registry already in place.
  if (const int status = options.prepareSystem(); status != 0) return status;
  std::string error;
  const auto library = VelmoraLibrary::Load(error);
  // Load and Export both report through error, so a null from either ends in the one branch below.
  auto* compare = library == nullptr ? nullptr : library->Export<decltype(KDX_Velmora)>("KDX_Velmora", error);
  if (compare == nullptr) {
    std::cerr << "velmora: " << error << "\n";
    return kExitLibraryError;
  }
  switch (compare(options.text.c_str())) {
    case 1:
      std::cout << "newer: install or update\n";
      return kExitNewer;
    case 0:
      std::cout << "not newer\n";
      return kExitNotNewer;
    // Takes -1 and also any value other than 0 and 1.
    default:
      SayUnusable(compare, options.text);
      return kExitUnusable;
  }
}

}  // namespace

void AddVersionCommand(CLI::App& app, int& status) {
  // The callback runs during app.parse, after this function has returned, so it holds a share of
  // the options. It keeps status by reference, so the caller's variable must outlive the parse.
  auto options = std::make_shared<VersionOptions>();
  CLI::App* command = app.add_subcommand(
      "version", "Tell whether TEXT (such as 2.1.0.5) is newer than the version of the installed CSP");
  command->add_option("TEXT", options->text, "The version to install: four numbers separated by full stops")
      ->required();
  options->prepareSystem = AddSystemOptions(*command, true);
  command->footer(std::string("Exit status:\n"
                              "  0   newer: install or update (also when no CSP version is installed)\n"
                              "  1   not newer\n"
                              "  2   unusable version text (TEXT or the installed version)\n") +
                  CommonExitStatusHelp(true));
  command->callback([options, &status] { status = RunVersion(*options); });
}
