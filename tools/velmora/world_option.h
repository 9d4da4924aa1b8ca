// The simulated machine a command runs on: the world file of --world, or
// else the one VELMORA_WORLD names (loaded when the platform library loads).
#pragma once

#include <string>

namespace CLI {
class App;
}

void AddWorldOption(CLI::App& command, std::string& file);

// Loads file (unless empty) in place of the world of VELMORA_WORLD. False,
// after an error line on stderr, when the world in use could not be loaded;
// no token of it is present then.
bool PrepareWorld(const std::string& file);
