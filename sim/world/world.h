// The world of the current process: the simulated machine that a world file
// describes, attached to the stand-in (registry file, Windows version,
// session, tokens on the device bus or in the plug-in's registry). One world
// at a time; its objects live until it is cleared or the process ends.
//
// The platform library reaches this through the C entry
// velmora_sim_load_world(path), which it dlopens (standin::LoadWorld); tests
// call the C++ entries directly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/transport/bot_front_end.h"
#include "sim/transport/hid_front_end.h"
#include "sim/card/sim_token.h"
#include "sim/world/world_config.h"

namespace sim {

// What a loaded world attached, in file order.
struct WorldToken {
  Transport transport;
  std::string path;
  std::shared_ptr<SimToken> token;
  std::shared_ptr<HidFrontEnd> hid;  // HID transports
  std::shared_ptr<BotFrontEnd> bot;  // mass-storage transports
};

// Clears the world loaded before, then reads, parses and attaches the world
// file at path (or the text given as the file named file). On a fault nothing
// is attached and the fault is returned. Either way the outcome is recorded
// for standin::WorldLoadError().
std::optional<WorldError> LoadWorld(const std::string& path);
std::optional<WorldError> LoadWorldText(std::string_view text, const std::string& file);

// Detaches the current world's tokens and puts back the registry file and
// the system settings it changed.
void ClearWorld();

// The tokens of the current world.
std::vector<WorldToken> WorldTokens();

}  // namespace sim

// The entry the platform library looks up: 0 when the world is loaded.
extern "C" int velmora_sim_load_world(const char* path);
