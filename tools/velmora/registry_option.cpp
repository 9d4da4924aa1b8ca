#include "registry_option.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>

#include "standin/registry.h"

void AddRegistryOption(CLI::App& command, std::string& file) {
  command.add_option("--registry", file, "The .reg file to read the registry from (default: $VELMORA_REGISTRY)")
      ->type_name("FILE");
}

bool PrepareRegistry(const std::string& file) {
  if (!file.empty()) standin::SetRegistryFile(file);
  if (const auto error = standin::RegistryError()) {
    if (error->line > 0) {
      std::cerr << "velmora: malformed registry file " << error->file << ", line " << error->line << ": "
                << error->what << "\n";
    } else {
      std::cerr << "velmora: cannot read registry file " << error->file << ": " << error->what << "\n";
    }
    return false;
  }
  const std::string used = standin::RegistryFile();
  std::error_code failure;
  if (!used.empty() && !std::filesystem::exists(used, failure))
    std::cerr << "velmora: note: registry file " << used << " does not exist: reading an empty registry\n";
  return true;
}
