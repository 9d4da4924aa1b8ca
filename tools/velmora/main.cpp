// velmora: the command-line host of the library (libVelmora.so, or
// Velmora.dll on Windows). Each command lives in a file of its own and
// registers itself here.
#include "velmora_main.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <string_view>

#include "check_command.h"
#include "devices_command.h"
#include "exit_status.h"
#include "failure_report.h"
#include "library.h"
#include "option_suggestion.h"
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

// The error, and where the command line's words are told.
int UsageError(const CLI::App& app, const std::vector<std::string>& args, const std::string& message) {
  const int status = Fail(kExitUsage, message);
  const bool command = !args.empty() && !args[0].empty() && !args[0].starts_with('-') && !IsUnknownCommand(app, args[0]);
  Say("see velmora " + (command ? args[0] + " " : std::string()) + "--help");
  return status;
}

int Parse(CLI::App& app, int argc, char** argv, const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "help") {
    std::cout << app.help();
    return 0;
  }
  if (!args.empty() && IsUnknownCommand(app, args[0])) {
    std::cerr << "velmora: unknown command '" << args[0] << "'\n" << CommandList(app);
    return FailToldAlready(kExitUsage, "unknown command '" + args[0] + "'");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (const auto unknown = FindUnknownOption(app, args)) return UsageError(app, args, Describe(*unknown));
    return UsageError(app, args, e.what());
  }
  return -1;
}

// What is still buffered goes out now, so that a full disk or a closed pipe
// is an error of its own instead of a silent loss.
bool OutputWritten() {
  return FlushOutput(std::cout) && std::fflush(stdout) == 0 && !std::ferror(stdout) && OutputError() == 0;
}

}  // namespace

int RunVelmora(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  ReportFailuresInJson(std::find(args.begin(), args.end(), "--json") != args.end());
  CLI::App app(std::string("Ask ") + VelmoraLibrary::FileName() + " what an installer asks it", "velmora");
  app.set_version_flag("--version", std::string("velmora ") + VELMORA_VERSION_STRING,
                       "Print the name and version of velmora and exit");
  app.require_subcommand(1);
  int status = kExitUsage;
  AddCheckCommand(app, status);
  AddDevicesCommand(app, status);
  AddVersionCommand(app, status);
  app.footer(std::string("Exit status:\n"
                         "  0-2 the answer of the command (velmora COMMAND --help)\n") +
             CommonExitStatusHelp(true));
  try {
    if (const int parsed = Parse(app, argc, argv, args); parsed >= 0) status = parsed;
  } catch (const std::bad_alloc&) {
    status = Fail(kExitOutOfMemory, "out of memory");
  }
  if (!OutputWritten()) {
    std::cerr << "velmora: cannot write the output: " << std::strerror(OutputError() != 0 ? OutputError() : EIO)
              << std::endl;
    return kExitWriteError;
  }
  return status;
}
