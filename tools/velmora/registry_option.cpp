#include "registry_option.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "exit_status.h"
#include "failure_report.h"
#include "not_empty.h"
#include "standin/registry.h"

namespace {

// The stand-in writes the fault of the file on stderr as it reads it; the
// host tells it itself, as its own error line. Nothing else is written
// meanwhile: the host has no other thread yet.
std::optional<standin::RegistryLoadError> ReadQuietly() {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && sink >= 0) dup2(sink, STDERR_FILENO);
  auto error = standin::RegistryError();
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  if (sink >= 0) close(sink);
  return error;
}

}  // namespace

void AddRegistryOption(CLI::App& command, std::string& file) {
  command.add_option("--registry", file, "The .reg file to read the registry from (default: $VELMORA_REGISTRY)")
      ->type_name("FILE")
      ->check(NotEmpty());
}

bool PrepareRegistry(const std::string& file) {
  if (!file.empty()) standin::SetRegistryFile(file);
  const auto error = ReadQuietly();
  if (error) Fail(kExitRegistryError, standin::FormatRegistryError(*error));
  return !error.has_value();
}
