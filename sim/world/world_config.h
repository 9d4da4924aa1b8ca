// The world file: one JSON file that sets up the simulated machine (the
// registry file, the Windows version, the session and the tokens). This is
// the parse alone, from text to a plain WorldConfig; world.h builds the
// machine from it. docs/world.md describes every field.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/server/request_timeout.h"
#include "sim/transport/token_transport.h"
#include "standin/machine.h"
#include "standin/system.h"

namespace sim {

struct WindowsConfig {
  standin::VersionAnswer versionEx;
  bool extendedForm = true;     // GetVersionExA takes the 156-byte record
  bool versionExFails = false;  // GetVersionExA fails for every size
  DWORD ntMajor = 10;
  DWORD ntMinor = 0;
  DWORD ntBuild = 0xF0004A65;  // as RtlGetNtVersionNumbers writes it, top bits included
  bool ntdllPresent = true;
  bool ntVersionExported = true;  // ntdll exports RtlGetNtVersionNumbers
};

struct SessionConfig {
  DWORD id = 1;
  bool tokenOpenable = true;  // OpenProcessToken may open the process's token
};

struct WorldConfig {
  std::string file;  // the world file, as named
  // The .reg file, resolved against the world file's folder; unset: the
  // registry named by VELMORA_REGISTRY, or none.
  std::optional<std::string> registryFile;
  std::optional<WindowsConfig> windows;  // unset: the stand-in's default
  std::optional<SessionConfig> session;  // unset: the stand-in's default
  std::vector<TokenWorld> tokens;        // in the order they attach
  // The token server's socket, resolved like the registry file: its devices
  // attach in place of tokens of the file's own.
  std::optional<std::string> server;
  // How long each request to the server may take before it counts as lost.
  std::chrono::milliseconds serverTimeout = tokend::kDefaultRequestTimeout;
};

using standin::WorldError;

// Parses the text of the world file named file (used for errors and to
// resolve the registry path). Unknown fields are errors.
std::variant<WorldConfig, WorldError> ParseWorld(std::string_view text, const std::string& file);

// Reads and parses the world file at path.
std::variant<WorldConfig, WorldError> ReadWorldFile(const std::string& path);

// The Windows releases that "windows" may name: "95", "98", "me", "nt4",
// "2000", "xp", "2003", "vista", "7", "8", "8.1", "10", "11".
std::optional<WindowsConfig> WindowsPreset(std::string_view name);
std::vector<std::string_view> WindowsPresetNames();

}  // namespace sim
