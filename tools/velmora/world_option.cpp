#include "world_option.h"

#include <CLI/CLI.hpp>

#include "exit_status.h"
#include "failure_report.h"
#include "not_empty.h"
#include "standin/machine.h"

void AddWorldOption(CLI::App& command, std::string& file) {
  command.add_option("--world", file, "The world file of the simulated machine (default: $VELMORA_WORLD)")
      ->type_name("FILE")
      ->check(NotEmpty());
}

bool PrepareWorld(const std::string& file) {
  if (!file.empty()) {
    standin::LoadWorld(file);
    if (const auto error = standin::WorldLoadError()) {
      Fail(kExitWorldError, "world file not loaded: " + standin::FormatWorldError(*error));
      return false;
    }
    return true;
  }
  // The platform library has written the fault of VELMORA_WORLD on stderr
  // as it loaded; only the JSON object is left to tell.
  const auto error = standin::WorldLoadError();
  if (error) FailToldAlready(kExitWorldError, "world file not loaded: " + standin::FormatWorldError(*error));
  return !error.has_value();
}
