// Windows: the real registry and devices, nothing to name or to prepare.
#include "system_options.h"

std::function<int()> AddSystemOptions(CLI::App&, bool, bool) {
  return [] { return 0; };
}

std::string SystemExitStatusHelp(bool) { return {}; }

std::string RegistryName() { return "the registry"; }
