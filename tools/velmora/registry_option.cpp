#include "registry_option.h"

#include <CLI/CLI.hpp>

#include "not_empty.h"
#include "standin/registry.h"

void AddRegistryOption(CLI::App& command, std::string& file) {
  command.add_option("--registry", file, "The .reg file to read the registry from (default: $VELMORA_REGISTRY)")
      ->type_name("FILE")
      ->check(NotEmpty());
}

// The stand-in writes the fault of the file on stderr when it reads it.
bool PrepareRegistry(const std::string& file) {
  if (!file.empty()) standin::SetRegistryFile(file);
  return !standin::RegistryError().has_value();
}
