/*
 * Implements the check subcommand: it prepares the system, lists the devices, runs the key check
 * on them and reports the answer as text or JSON. AddCheckCommand binds the flags to a shared
 * CheckOptions, and its callback hands them to RunCheck once the command line is parsed. Answers
 * go to standard output and errors to standard error, so JSON output stays parseable.
 */
#include "check_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "device_listing.h"
#include "exit_status.h"
#include "json_text.h"
#include "key_check_run.h"
#include "log_echo.h"
#include "system_options.h"
#include "text_encoding.h"

namespace {

struct CheckOptions {
  std::function<int()> prepareSystem;
  bool log = false;
  bool json = false;
  bool timestamps = false;
};

void PrintJson(const KeyCheckRun& run, const CheckOptions& options, const std::vector<std::string>& lines) {
  std::cout << "{\"present\": " << (run.answer == 1 ? "true" : "false")
            << ", \"answer\": " << JsonString(run.answer == 1 ? "token present" : "no token");
  // The array is there whenever --log is given, even when nothing was captured: {"present": false,
  // "answer": "no token", "lines": []}. Without --log the member is left out.
  if (options.log) {
    std::cout << ", \"lines\": [";
    for (size_t i = 0; i < lines.size(); ++i) std::cout << (i == 0 ? "" : ", ") << JsonString(lines[i]);
    std::cout << "]";
  }
  std::cout << "}\n";
}

int RunCheck(const CheckOptions& options) {
  if (const int status = options.prepareSystem(); status != 0) return status;
  // JSON keeps the lines (UTF-8, without their line end) for the array.
  std::vector<std::string> jsonLines;
  // Stays empty without --log, which leaves RunKeyCheck no callback to hand lines to.
  std::function<void(std::string_view)> echo;
  if (options.log && options.json) {
    echo = [&](std::string_view text) {
      if (text.ends_with('\n')) text.remove_suffix(1);
      jsonLines.push_back((options.timestamps ? TimeStamp() : "") + GbkToUtf8(text));
    };
  } else if (options.log) {
    echo = MakeLogEcho(options.timestamps);
  }
  const KeyCheckRun run = RunKeyCheck(KeptPaths(ListDevices()), echo);
  if (options.log && !run.captureError.empty())
    std::cerr << "velmora: the debug-output lines are not shown: " << run.captureError << "\n";
  // A negative answer is a failure, not "no token": it prints no answer, in JSON mode either, and
  // has its own exit status.
  if (run.answer < 0) {
    std::cerr << "velmora: " << run.error << "\n";
    return kExitLibraryError;
  }
  if (options.json) PrintJson(run, options, jsonLines);
  else std::cout << (run.answer == 1 ? "token present\n" : "no token\n");
  return run.answer == 1 ? kExitPresent : kExitAbsent;
}

}  // namespace

void AddCheckCommand(CLI::App& app, int& status) {
  // Parsing writes the flags and runs the callback after this function has returned, so the
  // callback's shared pointer keeps the options alive; status must outlive the parsing too.
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = app.add_subcommand("check", "Tell whether a token of the family is plugged in");
  options->prepareSystem = AddSystemOptions(*command, false);
  command->add_flag("--log", options->log, "Print the library's debug-output lines of the run, a line at a time");
  command->add_flag("--timestamps", options->timestamps, "Begin each line of --log with the time of day");
  command->add_flag("--json", options->json, "Answer in JSON: present, answer, and with --log the lines");
  command->footer(std::string("Exit status:\n"
                              "  0   token present\n"
                              "  1   no token\n") +
                  CommonExitStatusHelp(false));
  command->callback([options, &status] { status = RunCheck(*options); });
}
