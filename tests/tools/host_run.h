// Runs the velmora host as a subprocess, as a script would run it.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

namespace testing_support::host {

using Result = testing_support::ProgramResult;
using testing_support::RunProgram;

inline Result RunHost(const std::vector<std::string>& args, const std::vector<std::string>& variables = {}) {
  return RunProgram(VELMORA_HOST_PATH, args, variables);
}

}  // namespace testing_support::host
