// Exit statuses of velmora shared by every command; each command's answers
// use the statuses below kExitLibraryError.
#pragma once

#include <string>

inline constexpr int kExitLibraryError = 3;
inline constexpr int kExitRegistryError = 4;
inline constexpr int kExitWorldError = 5;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitOutOfMemory = 71;

// The help lines of the shared statuses; status 4 only for the commands that
// read the registry.
inline std::string CommonExitStatusHelp(bool readsRegistry) {
  return std::string("  3   libVelmora.so could not be loaded from the folder of this program\n") +
         (readsRegistry ? "  4   the registry file is malformed or cannot be read\n" : "") +
         "  5   the world file is malformed or cannot be read\n"
         "  64  the command line is wrong\n"
         "  71  memory ran out\n";
}
