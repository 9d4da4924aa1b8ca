// velmora: the command-line host of libVelmora.so. Each command lives in a
// file of its own and registers itself here.
#include <CLI/CLI.hpp>
#include <iostream>
#include <new>

#include "check_command.h"
#include "exit_status.h"
#include "version_command.h"

int main(int argc, char** argv) {
  CLI::App app("Ask libVelmora.so what an installer asks it", "velmora");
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
  } catch (const std::bad_alloc&) {
    std::cerr << "velmora: out of memory\n";
    return kExitOutOfMemory;
  }
  return status;
}
