// The registry a command reads: the file of --registry, or else the one
// VELMORA_REGISTRY names.
#pragma once

#include <string>

namespace CLI {
class App;
}

void AddRegistryOption(CLI::App& command, std::string& file);

// Points the registry at file (unless empty) and loads it. A named file that
// is malformed or cannot be read gives its line on stderr and false.
bool PrepareRegistry(const std::string& file);
