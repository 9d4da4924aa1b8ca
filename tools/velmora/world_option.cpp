/*
 * Adds --world and, once parsing has filled in its value, loads that file or checks the world
 * already loaded.
 */
#include "world_option.h"

#include <CLI/CLI.hpp>
#include <iostream>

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
    // The outcome of LoadWorld is read from WorldLoadError, the same state the branch without a
    // file checks.
    if (const auto error = standin::WorldLoadError()) {
      std::cerr << "velmora: world file not loaded: " << standin::FormatWorldError(*error) << "\n";
      return false;
    }
    return true;
  }
  // The platform library has written the fault of VELMORA_WORLD on stderr.
  return !standin::WorldLoadError().has_value();
}
