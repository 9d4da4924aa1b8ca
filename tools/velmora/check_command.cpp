#include "check_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "debug_capture.h"
#include "exit_status.h"
#include "library.h"
#include "system_options.h"
#include "velmora/velmora.h"

namespace {

constexpr int kExitPresent = 0;
constexpr int kExitAbsent = 1;

struct CheckOptions {
  std::function<int()> prepareSystem;
  bool log = false;
};

// Copies the library's debug-output lines to stdout while it lives; null
// when not asked for.
std::unique_ptr<DebugOutputCapture> StartLogEcho(bool on) {
  if (!on) return nullptr;
  auto echo = std::make_unique<DebugOutputCapture>([](std::string_view text) { std::cout << text; });
  if (!echo->error().empty()) std::cerr << "velmora: the debug-output lines are not shown: " << echo->error() << "\n";
  return echo;
}

// CheckKeyExist's answer, 1 or 0; -1, with error set, when the library or
// its export cannot be had.
int CallCheckKeyExist(std::string& error) {
  const auto library = VelmoraLibrary::Load(error);
  auto* check = library == nullptr ? nullptr : library->Export<decltype(CheckKeyExist)>("CheckKeyExist", error);
  if (check == nullptr) return -1;
  return check() == 1 ? 1 : 0;
}

int RunCheck(const CheckOptions& options) {
  if (const int status = options.prepareSystem(); status != 0) return status;
  std::string error;
  int answer = -1;
  {
    // The lines of the run, the library's loading and unloading included,
    // are all out before the answer: the echo ends first.
    const auto echo = StartLogEcho(options.log);
    answer = CallCheckKeyExist(error);
  }
  if (answer < 0) {
    std::cerr << "velmora: " << error << "\n";
    return kExitLibraryError;
  }
  std::cout << (answer == 1 ? "token present\n" : "no token\n");
  return answer == 1 ? kExitPresent : kExitAbsent;
}

}  // namespace

void AddCheckCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = app.add_subcommand("check", "Tell whether a token of the family is plugged in");
  options->prepareSystem = AddSystemOptions(*command, false);
  command->add_flag("--log", options->log, "Print the library's debug-output lines of the run");
  command->footer(std::string("Exit status:\n"
                              "  0   token present\n"
                              "  1   no token\n") +
                  CommonExitStatusHelp(false));
  command->callback([options, &status] { status = RunCheck(*options); });
}
