/*
 * Registers the devices subcommand and runs it: prepare the system, list the devices, with
 * --examine run the key check over the kept paths, then print the report as text or JSON. Errors
 * and notes go to stderr, so that they do not mix with the report on stdout.
 */
#include "devices_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "devices_report.h"
#include "exit_status.h"
#include "key_check_run.h"
#include "system_options.h"
#include "text_encoding.h"

namespace {

struct DevicesOptions {
  std::function<int()> prepareSystem;
  bool examine = false;
  bool json = false;
};

int RunDevices(const DevicesOptions& options) {
  if (const int status = options.prepareSystem(); status != 0) return status;
  DevicesReport report;
  report.devices = ListDevices();
  if (options.examine) {
    const std::vector<std::string> paths = KeptPaths(report.devices);
    KeyCheckRun run = RunKeyCheck(paths, nullptr);
    // A negative answer means that the check never ran, so no report is printed, not even the
    // list.
    if (run.answer < 0) {
      std::cerr << "velmora: " << run.error << "\n";
      return kExitLibraryError;
    }
    if (!run.captureError.empty()) std::cerr << "velmora: the debug-output lines cannot be read: " << run.captureError << "\n";
    // Paths and examinations are matched only by position, so with differing counts a verdict may
    // stand beside the wrong device; the report is still printed.
    if (run.examinations.size() != paths.size())
      std::cerr << "velmora: note: the library examined " << run.examinations.size() << " devices, " << paths.size()
                << " are listed here\n";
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
  // The callback holds a copy of this pointer, which keeps the options alive after this function
  // returns; status is held by reference and must outlive the parsing.
  auto options = std::make_shared<DevicesOptions>();
  CLI::App* command =
      app.add_subcommand("devices", "List the HID, disk and CD-ROM devices that the library looks at");
  options->prepareSystem = AddSystemOptions(*command, false);
  command->add_flag("--examine", options->examine,
                    "Also run the key check and tell, per device kept, what it answered and why it matched or not");
  command->add_flag("--json", options->json, "Report in JSON");
  command->footer(std::string("Exit status:\n"
                              "  0   listed (with --examine: token present)\n"
                              "  1   with --examine: no token\n") +
                  CommonExitStatusHelp(false));
  command->callback([options, &status] { status = RunDevices(*options); });
}
