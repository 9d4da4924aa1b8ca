#include "check_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "exit_status.h"
#include "library.h"
#include "standin/debug_output.h"
#include "velmora/velmora.h"
#include "world_option.h"

namespace {

constexpr int kExitPresent = 0;
constexpr int kExitAbsent = 1;

struct CheckOptions {
  std::string world;
  bool log = false;
};

// Copies the library's debug-output lines to stdout while it lives.
class LogEcho {
 public:
  explicit LogEcho(bool on)
      : id_(on ? standin::AddDebugListener([](std::string_view text) { std::cout << text; }) : -1) {}
  ~LogEcho() {
    if (id_ >= 0) standin::RemoveDebugListener(id_);
  }
  LogEcho(const LogEcho&) = delete;
  LogEcho& operator=(const LogEcho&) = delete;

 private:
  int id_;
};

int RunCheck(const CheckOptions& options) {
  if (!PrepareWorld(options.world)) return kExitWorldError;
  const LogEcho echo(options.log);
  std::string error;
  const auto library = VelmoraLibrary::Load(error);
  auto* check = library == nullptr ? nullptr : library->Export<decltype(CheckKeyExist)>("CheckKeyExist", error);
  if (check == nullptr) {
    std::cerr << "velmora: " << error << "\n";
    return kExitLibraryError;
  }
  const bool present = check() == 1;
  std::cout << (present ? "token present\n" : "no token\n");
  return present ? kExitPresent : kExitAbsent;
}

}  // namespace

void AddCheckCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = app.add_subcommand("check", "Tell whether a token of the family is plugged in");
  AddWorldOption(*command, options->world);
  command->add_flag("--log", options->log, "Print the library's debug-output lines of the run");
  command->footer(std::string("Exit status:\n"
                              "  0   token present\n"
                              "  1   no token\n") +
                  CommonExitStatusHelp(false));
  command->callback([options, &status] { status = RunCheck(*options); });
}
