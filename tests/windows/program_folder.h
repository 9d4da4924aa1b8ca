// The folder of the running test program, where the build puts Velmora.dll
// and TSP_sim.dll beside it.
#pragma once

#include <windows.h>

#include <string>

namespace testing_support {

// With the trailing backslash; empty when the path cannot be had.
inline std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

}  // namespace testing_support
