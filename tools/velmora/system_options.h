// The options that name the system beneath the library. The stand-in has
// --registry FILE (its registry file) and --world FILE (the simulated
// machine); Windows has the real registry and devices, and no such option.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

// Adds the system's options to command (the registry's only when it reads
// the registry). The result, run before the library is loaded, prepares what
// they name: 0 when ready, or else the exit status, after an error line on
// stderr. looksAtDevices: a command that lists devices, told on the stand-in
// when no world gives it any.
std::function<int()> AddSystemOptions(CLI::App& command, bool readsRegistry, bool looksAtDevices);

// The help lines of the exit statuses that preparation may give.
std::string SystemExitStatusHelp(bool readsRegistry);

// The registry that the library reads, for the host's lines: the stand-in's
// registry file, or the system's registry.
std::string RegistryName();
