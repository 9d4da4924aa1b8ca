#include <mutex>
#include <new>
#include <utility>

#include "sim/server/client/server_devices.h"
#include "sim/transport/plugin_tokens.h"
#include "sim/world/world.h"
#include "standin/registry.h"
#include "standin/system.h"

namespace sim {

namespace {

struct Current {
  std::mutex lock;
  std::vector<WorldToken> tokens;
  std::shared_ptr<tokend::ServerDevices> server;  // the devices of the world's server
  std::optional<std::string> registryBefore;  // set when the world named a registry file
  bool systemChanged = false;
};

Current& World() {
  static Current* current = new Current;  // lives with the process, as the devices on the bus do
  return *current;
}

void ApplySystem(const WorldConfig& config) {
  if (config.windows) {
    const WindowsConfig& w = *config.windows;
    // A failing GetVersionExA takes precedence: versionEx and extendedForm are then not passed on.
    if (w.versionExFails) {
      standin::SetVersionExFails();
    } else {
      standin::SetVersionExAnswer(w.versionEx, w.extendedForm);
    }
    standin::SetNtVersionNumbers(w.ntMajor, w.ntMinor, w.ntBuild);
    standin::SetNtdllPresent(w.ntdllPresent);
    standin::SetNtVersionNumbersExported(w.ntVersionExported);
  }
  if (config.session) {
    standin::SetProcessSessionId(config.session->id);
    standin::SetProcessTokenOpenable(config.session->tokenOpenable);
  }
}

// The faults are set before Attach, so they are in place from the moment the device appears at its
// path.
WorldToken Attach(const TokenWorld& t) {
  WorldToken attached{t.transport, t.path, std::make_shared<SimToken>(t.token), nullptr, nullptr};
  switch (t.transport) {
    case Transport::kHid:
    case Transport::kHidFeature:
      attached.hid = std::make_shared<HidFrontEnd>(attached.token, t.hid);
      attached.hid->SetFaults(t.hidFaults);
      attached.hid->Attach(t.path);
      break;
    case Transport::kDisk:
    case Transport::kCdrom:
      attached.bot = std::make_shared<BotFrontEnd>(attached.token);
      attached.bot->SetFaults(t.botFaults);
      attached.bot->Attach(t.transport == Transport::kDisk ? BotInterface::kDisk : BotInterface::kCdRom, t.path);
      break;
    // A plug-in token has no front end; hid and bot stay null, and ClearLocked knows it by its
    // transport.
    case Transport::kPlugin:
      PluginTokens().Register(t.path, attached.token);
      break;
  }
  return attached;
}

// The caller must hold world.lock, which is not recursive. Each part resets its own marker, so
// clearing twice in a row does nothing the second time.
void ClearLocked(Current& world) {
  for (const WorldToken& t : world.tokens) {
    if (t.hid) t.hid->Detach();
    if (t.bot) t.bot->Detach();
    if (t.transport == Transport::kPlugin) PluginTokens().Unregister(t.path);
  }
  world.tokens.clear();
  if (world.server) world.server->Detach();
  world.server.reset();
  if (world.registryBefore) {
    standin::SetRegistryFile(*world.registryBefore);
    world.registryBefore.reset();
  }
  if (world.systemChanged) {
    standin::ResetSystem();
    world.systemChanged = false;
  }
}

std::optional<WorldError> Apply(const std::variant<WorldConfig, WorldError>& parsed) {
  Current& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  ClearLocked(world);
  if (const auto* error = std::get_if<WorldError>(&parsed)) {
    standin::SetWorldLoadError(*error);
    return *error;
  }
  const WorldConfig& config = std::get<WorldConfig>(parsed);
  if (config.server) {
    try {
      auto server = std::make_shared<tokend::ServerDevices>(*config.server, config.serverTimeout);
      server->Attach();
      world.server = std::move(server);
    } catch (const std::exception& e) {
      const WorldError error{config.file, 0, "token server " + *config.server + ": " + e.what()};
      standin::SetWorldLoadError(error);
      return error;
    }
  }
  if (config.registryFile) {
    world.registryBefore = standin::RegistryFile();
    standin::SetRegistryFile(*config.registryFile);
  }
  world.systemChanged = config.windows || config.session;
  ApplySystem(config);
  for (const TokenWorld& t : config.tokens) world.tokens.push_back(Attach(t));
  standin::SetWorldLoadError(std::nullopt);
  return std::nullopt;
}

}  // namespace

// Parsing finishes before Apply takes the lock, so an exception thrown while parsing leaves the
// earlier world attached.
std::optional<WorldError> LoadWorld(const std::string& path) { return Apply(ReadWorldFile(path)); }

std::optional<WorldError> LoadWorldText(std::string_view text, const std::string& file) {
  return Apply(ParseWorld(text, file));
}

void ClearWorld() {
  Current& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  ClearLocked(world);
}

// Returns a copy; its shared pointers keep the token objects alive even after the world is
// cleared.
std::vector<WorldToken> WorldTokens() {
  Current& world = World();
  std::lock_guard<std::mutex> guard(world.lock);
  return world.tokens;
}

}  // namespace sim

extern "C" __attribute__((visibility("default"))) int velmora_sim_load_world(const char* path) {
  try {
    return sim::LoadWorld(path == nullptr ? "" : path) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    standin::SetWorldLoadError(standin::WorldError{path == nullptr ? "" : path, 0, "cannot be loaded (out of memory)"});
  } catch (const std::exception& e) {
    standin::SetWorldLoadError(standin::WorldError{path == nullptr ? "" : path, 0, e.what()});
  } catch (...) {
    standin::SetWorldLoadError(standin::WorldError{path == nullptr ? "" : path, 0, "the world cannot be loaded"});
  }
  return 1;
}
