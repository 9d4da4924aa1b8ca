#include "check_command.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "device_listing.h"
#include "exit_status.h"
#include "failure_report.h"
#include "json_text.h"
#include "key_check_run.h"
#include "log_echo.h"
#include "stop_signal.h"
#include "system_options.h"
#include "text_encoding.h"
#include "token_wait.h"

namespace {

struct CheckOptions {
  std::function<int()> prepareSystem;
  bool log = false;
  bool json = false;
  bool timestamps = false;
  double waitSeconds = 0;
};

void PrintJson(const KeyCheckRun& run, const CheckOptions& options, const std::vector<std::string>& lines) {
  std::cout << "{\"schema\": " << kJsonSchema << ", \"present\": " << JsonBool(run.answer == 1)
            << ", \"answer\": " << JsonString(run.answer == 1 ? "token present" : "no token") << ", \"lines\": ";
  if (!options.log) {
    std::cout << "null}\n";
    return;
  }
  std::cout << "[";
  for (size_t i = 0; i < lines.size(); ++i) std::cout << (i == 0 ? "" : ", ") << JsonString(lines[i]);
  std::cout << "]}\n";
}

int RunCheck(const CheckOptions& options) {
  if (const int status = options.prepareSystem(); status != 0) return status;
  // JSON keeps the lines (UTF-8, without their line end) for the array.
  std::vector<std::string> jsonLines;
  std::function<void(std::string_view)> echo;
  if (options.log && options.json) {
    echo = [&](std::string_view text) {
      if (text.ends_with('\n')) text.remove_suffix(1);
      jsonLines.push_back((options.timestamps ? TimeStamp() : "") + GbkToUtf8(text));
    };
  } else if (options.log) {
    echo = MakeLogEcho(options.timestamps);
  }
  const auto limit = std::chrono::milliseconds(std::llround(options.waitSeconds * 1000));
  if (limit.count() > 0) CatchStopSignals();
  const TokenWaitResult waited = WaitForToken(
      limit, [&](const std::vector<std::string>& paths) { return RunKeyCheck(paths, echo); }, Say);
  const KeyCheckRun& run = waited.run;
  if (options.log && !run.captureError.empty()) Say("the debug-output lines are not shown: " + run.captureError);
  if (run.answer < 0) return Fail(kExitLibraryError, run.error);
  if (waited.stopSignal != 0 && run.answer != 1)
    return Fail(StoppedStatus(waited.stopSignal), "stopped by signal " + std::to_string(waited.stopSignal) + " while waiting for a token");
  if (options.json) PrintJson(run, options, jsonLines);
  else std::cout << (run.answer == 1 ? "token present\n" : "no token\n");
  return run.answer == 1 ? kExitPresent : kExitAbsent;
}

}  // namespace

void AddCheckCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = app.add_subcommand("check", "Tell whether a token of the family is plugged in");
  options->prepareSystem = AddSystemOptions(*command, false, true);
  command->add_flag("--log", options->log, "Print the library's debug-output lines of the run, a line at a time");
  command->add_flag("--timestamps", options->timestamps, "Begin each line of --log with the time of day");
  command->add_flag("--json", options->json, "Answer in JSON (docs/json.md): present, answer, and with --log the lines");
  command->add_option("--wait", options->waitSeconds,
                      "Wait up to SECONDS for a matching token, checking again whenever the devices change")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](std::string& value) {
            double seconds = -1;
            return CLI::detail::lexical_cast(value, seconds) && seconds >= 0 && seconds <= 86400
                       ? std::string()
                       : std::string("must be a number of seconds from 0 to 86400");
          },
          ""));
  command->footer(std::string("Exit status:\n"
                              "  0   token present\n"
                              "  1   no token (with --wait: none came in time)\n") +
                  CommonExitStatusHelp(false) + StoppedExitStatusHelp("--wait"));
  command->callback([options, &status] { status = RunCheck(*options); });
}
