#include "devices_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "device_watch.h"
#include "devices_report.h"
#include "exit_status.h"
#include "failure_report.h"
#include "key_check_run.h"
#include "system_options.h"
#include "text_encoding.h"

namespace {

struct DevicesOptions {
  std::function<int()> prepareSystem;
  bool examine = false;
  bool json = false;
  bool watch = false;
};

int RunDevices(const DevicesOptions& options) {
  if (options.watch && options.examine) return Fail(kExitUsage, "--watch and --examine cannot be used together");
  if (const int status = options.prepareSystem(); status != 0) return status;
  if (options.watch) {
    // A write error ends the watch; the program's end tells it.
    WatchDevices(std::cout, options.json);
    return 0;
  }
  DevicesReport report;
  report.devices = ListDevices();
  if (options.examine) {
    const std::vector<std::string> paths = KeptPaths(report.devices);
    KeyCheckRun run = RunKeyCheck(paths, nullptr);
    if (run.answer < 0) return Fail(kExitLibraryError, run.error);
    if (!run.captureError.empty()) Say("the debug-output lines cannot be read: " + run.captureError);
    if (run.examinations.size() != paths.size())
      Say("note: the library examined " + std::to_string(run.examinations.size()) + " devices, " +
          std::to_string(paths.size()) + " are listed here");
    report.examinations = std::move(run.examinations);
    report.answer = run.answer;
  }
  if (options.json) PrintDevicesJson(std::cout, report);
  else PrintDevicesText(std::cout, report, IsTerminal(stdout));
  if (!options.examine) return 0;
  return report.answer == 1 ? kExitPresent : kExitAbsent;
}

}  // namespace

void AddDevicesCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<DevicesOptions>();
  CLI::App* command =
      app.add_subcommand("devices", "List the HID, disk and CD-ROM devices that the library looks at");
  options->prepareSystem = AddSystemOptions(*command, false, true);
  command->add_flag("--examine", options->examine,
                    "Also run the key check and tell, per device kept, what it answered and why it matched or not");
  command->add_flag("--watch", options->watch,
                    "Tell each device that arrives or goes, a line each, until SIGINT or SIGTERM (not with --examine)");
  command->add_flag("--json", options->json, "Report in JSON (docs/json.md); with --watch a JSON object a line");
  command->footer(std::string("Exit status:\n"
                              "  0   listed (with --examine: token present; with --watch: stopped by SIGINT or SIGTERM)\n"
                              "  1   with --examine: no token\n") +
                  CommonExitStatusHelp(false));
  command->callback([options, &status] { status = RunDevices(*options); });
}
