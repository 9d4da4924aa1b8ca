// velmora: the command-line host of the library (libVelmora.so, or
// Velmora.dll on Windows). Each command lives in a file of its own and
// registers itself here.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string_view>
#include <new>

#include "check_command.h"
#include "devices_command.h"
#include "exit_status.h"
#include "library.h"
#include "velmora/version.h"
#include "version_command.h"

namespace {

// "velmora bogus": the command is named, with the list of commands, where
// CLI11 would only say that a subcommand is required.
bool IsUnknownCommand(const CLI::App& app, std::string_view word) {
  if (word.empty() || word.front() == '-') return false;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    if (command->get_name() == word) return false;
  return true;
}

std::string CommandList(const CLI::App& app) {
  std::string list = "Commands:\n";
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    list += "  " + command->get_name() + std::string(10 - command->get_name().size(), ' ') +
            command->get_description() + "\n";
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(std::string("Ask ") + VelmoraLibrary::FileName() + " what an installer asks it", "velmora");
  app.set_version_flag("--version", VELMORA_VERSION_STRING, "Print the version of velmora and exit");
  app.require_subcommand(1);
  int status = kExitUsage;
  AddCheckCommand(app, status);
  AddDevicesCommand(app, status);
  AddVersionCommand(app, status);
  app.footer(std::string("Exit status:\n"
                         "  0-2 the answer of the command (velmora COMMAND --help)\n") +
             CommonExitStatusHelp(true));
  if (argc > 1 && std::string_view(argv[1]) == "help") {
    std::cout << app.help();
    return 0;
  }
  if (argc > 1 && IsUnknownCommand(app, argv[1])) {
    std::cerr << "velmora: unknown command '" << argv[1] << "'\n" << CommandList(app);
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kExitUsage;
  } catch (const std::bad_alloc&) {
    std::cerr << "velmora: out of memory\n";
    return kExitOutOfMemory;
  }
  return status;
}
