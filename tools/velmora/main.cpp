// velmora: the command-line host of the library (libVelmora.so, or
// Velmora.dll on Windows). Each command lives in a file of its own and
// registers itself here.
#include <CLI/CLI.hpp>

#include "check_command.h"
#include "exit_status.h"
#include "library.h"
#include "version_command.h"

int main(int argc, char** argv) {
  CLI::App app(std::string("Ask ") + VelmoraLibrary::FileName() + " what an installer asks it", "velmora");
  app.require_subcommand(1);
  int status = kExitUsage;
  AddCheckCommand(app, status);
  AddVersionCommand(app, status);
  app.footer(std::string("Exit status:\n"
                         "  0-2 the answer of the command (velmora COMMAND --help)\n") +
             CommonExitStatusHelp(true));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }
  return status;
}
