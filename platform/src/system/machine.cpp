#include "standin/machine.h"

#include <dlfcn.h>

#include <mutex>
#include <utility>

namespace standin {

namespace {

// The simulated-machine library and its entry, which parses the file, attaches
// the world and calls SetWorldLoadError; 0 on success.
constexpr const char* kSimLibrary = VELMORA_SIM_FILE_NAME;
constexpr const char* kLoadEntry = "velmora_sim_load_world";
using LoadEntry = int (*)(const char* path);

struct Outcome {
  std::mutex lock;
  std::optional<WorldError> error;
};

Outcome& LastOutcome() {
  static Outcome* outcome = new Outcome;  // usable from static destructors
  return *outcome;
}

// The simulated-machine library, from the folder of this library.
std::string SimLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadWorld), &info) == 0 || info.dli_fname == nullptr) return kSimLibrary;
  const std::string self = info.dli_fname;
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? kSimLibrary : self.substr(0, slash + 1) + kSimLibrary;
}

}  // namespace

std::string FormatWorldError(const WorldError& error) {
  if (error.line <= 0) return error.file + ": " + error.what;
  return error.file + ":" + std::to_string(error.line) + ": " + error.what;
}

bool LoadWorld(const std::string& path) {
  const std::string library = SimLibraryPath();
  // Kept loaded: the world's devices live in it until the process ends.
  void* sim = dlopen(library.c_str(), RTLD_NOW);
  if (sim == nullptr) {
    const char* why = dlerror();
    SetWorldLoadError(WorldError{path, 0, "the simulated machine cannot be loaded: " + std::string(why ? why : library)});
    return false;
  }
  const auto entry = reinterpret_cast<LoadEntry>(dlsym(sim, kLoadEntry));
  if (entry == nullptr) {
    SetWorldLoadError(WorldError{path, 0, library + " has no " + kLoadEntry});
    return false;
  }
  return entry(path.c_str()) == 0;
}

std::optional<WorldError> WorldLoadError() {
  Outcome& outcome = LastOutcome();
  std::lock_guard<std::mutex> guard(outcome.lock);
  return outcome.error;
}

void SetWorldLoadError(std::optional<WorldError> error) {
  Outcome& outcome = LastOutcome();
  std::lock_guard<std::mutex> guard(outcome.lock);
  outcome.error = std::move(error);
}

}  // namespace standin
