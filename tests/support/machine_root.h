// Machine roots for tests: each test, and each program a test runs, gets
// one of its own, so that nothing else on the machine meets its mutexes.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testing_support {

// The directory of the current VELMORA_SHM_ROOT.
inline std::string MachineRootPath() {
  const char* root = std::getenv("VELMORA_SHM_ROOT");
  return root == nullptr ? "" : root;
}

// A new folder of this user's, mode 0700, for a machine root of its own.
inline std::string NewMachineRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/velmora-root-XXXXXX";
  EXPECT_NE(mkdtemp(path.data()), nullptr) << path;
  return path;
}

}  // namespace testing_support
