// The current answers of the simulated system (standin/system.h), for the
// services that report them.
#pragma once

#include <optional>

#include "standin/system.h"

namespace standin {

struct SystemSettings {
  bool versionExFails = false;
  bool versionExExtended = true;
  VersionAnswer versionEx;
  DWORD ntMajor = 10;
  DWORD ntMinor = 0;
  DWORD ntBuild = 0xF0004A65u;
  bool ntVersionExported = true;
  DWORD processSessionId = 1;
  bool processTokenOpenable = true;
};

// A consistent copy of the settings.
SystemSettings CurrentSystemSettings();
// Its processSessionId alone, without the copy.
DWORD ProcessSessionId();
// The session the calling thread impersonates, if any.
std::optional<DWORD> ImpersonatedSession();

}  // namespace standin
