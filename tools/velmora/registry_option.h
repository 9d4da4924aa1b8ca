// The registry a command reads: the file of --registry, or else the one
// VELMORA_REGISTRY names.
#pragma once

#include <string>

namespace CLI {
class App;
}

void AddRegistryOption(CLI::App& command, std::string& file);

// Points the registry at file (unless empty) and loads it. A named file that
// does not exist is read as an empty registry, with a note on stderr. A
// malformed or unreadable file gives an error line on stderr and false.
bool PrepareRegistry(const std::string& file);
