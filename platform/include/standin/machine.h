// The simulated machine of the process: a world file (docs/world.md) that the
// simulated-machine library reads and attaches. The platform library loads
// the world named by VELMORA_WORLD when it is loaded itself, before the
// libraries that depend on it start; hosts and tests may load one later.
#pragma once

#include <optional>
#include <string>

namespace standin {

struct WorldError {
  std::string file;
  int line;  // 1-based; 0 when the fault has no line (unreadable file, missing library)
  std::string what;
};

// "file:line: what", or "file: what" without a line.
std::string FormatWorldError(const WorldError& error);

// Loads the world file at path into this process in place of the world
// loaded before, through the simulated-machine library beside the platform
// library. On failure no token of the file is present, the fault is kept
// for WorldLoadError(), and the answer is false.
bool LoadWorld(const std::string& path);

// The fault of the last world load, or nothing when it succeeded or none ran.
std::optional<WorldError> WorldLoadError();

// Records the outcome of a load; the simulated machine calls it.
void SetWorldLoadError(std::optional<WorldError> error);

}  // namespace standin
