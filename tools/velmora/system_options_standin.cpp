// The stand-in: the world file and the registry file.
#include <cstdlib>
#include <memory>

#include "exit_status.h"
#include "failure_report.h"
#include "registry_option.h"
#include "standin/registry.h"
#include "system_options.h"
#include "world_option.h"

namespace {

// No --world and no VELMORA_WORLD: the machine has no device at all.
bool NoWorldNamed(const std::string& option) {
  const char* variable = std::getenv("VELMORA_WORLD");
  return option.empty() && (variable == nullptr || *variable == '\0');
}

}  // namespace

std::function<int()> AddSystemOptions(CLI::App& command, bool readsRegistry, bool looksAtDevices) {
  struct Files {
    std::string registry;
    std::string world;
  };
  auto files = std::make_shared<Files>();
  if (readsRegistry) AddRegistryOption(command, files->registry);
  AddWorldOption(command, files->world);
  return [files, readsRegistry, looksAtDevices] {
    // The world names a registry file; --registry takes its place.
    if (!PrepareWorld(files->world)) return kExitWorldError;
    if (readsRegistry && !PrepareRegistry(files->registry)) return kExitRegistryError;
    if (looksAtDevices && NoWorldNamed(files->world))
      Say("this build sees only simulated devices, and no world is loaded: name a world file with --world FILE "
          "or VELMORA_WORLD (docs/world.md)");
    return 0;
  };
}

std::string SystemExitStatusHelp(bool readsRegistry) {
  return std::string(readsRegistry ? "  4   the registry file is malformed or cannot be read\n" : "") +
         "  5   the world file is malformed or cannot be read\n";
}

std::string RegistryName() {
  const std::string file = standin::RegistryFile();
  return file.empty() ? "no registry file" : "registry file " + file;
}
