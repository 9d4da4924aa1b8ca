// Exit statuses of velmora shared by every command; each command's answers
// use the statuses below kExitLibraryError. The registry's and the world's
// occur only on the stand-in, whose options name those files.
#pragma once

#include <string>

inline constexpr int kExitLibraryError = 3;
inline constexpr int kExitRegistryError = 4;
inline constexpr int kExitWorldError = 5;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitOutOfMemory = 71;
inline constexpr int kExitWriteError = 74;

// The help lines of the shared statuses; the registry's only for the commands
// that read the registry.
std::string CommonExitStatusHelp(bool readsRegistry);

// The lines of a command that waits (option names it) and that SIGINT or
// SIGTERM stop.
std::string StoppedExitStatusHelp(const std::string& option);

// The key check's answers, of check and devices --examine.
inline constexpr int kExitPresent = 0;
inline constexpr int kExitAbsent = 1;
