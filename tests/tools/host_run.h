// Runs the velmora host as a subprocess, as a script would run it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_file.h"

extern char** environ;

namespace host_test {

using testing_support::TempFile;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs program with args and none of the VELMORA_ variables of this process;
// variables ("NAME=value") are added.
inline Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& variables = {}) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "VELMORA_", 8) != 0) environment.emplace_back(*entry);
  // Mutex names of the run's own, apart from the other runs of the same tokens.
  static int runs = 0;
  const std::string root = "vh-" + std::to_string(getpid()) + "-" + std::to_string(++runs);
  environment.push_back("VELMORA_SHM_ROOT=" + root);
  environment.insert(environment.end(), variables.begin(), variables.end());

  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const TempFile out(""), err("");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t child = 0;
  Result result;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = ReadFile(out.path());
  result.err = ReadFile(err.path());
  rmdir(("/dev/shm/" + root).c_str());  // the run's machine root, empty again
  return result;
}

inline Result RunHost(const std::vector<std::string>& args, const std::vector<std::string>& variables = {}) {
  return RunProgram(VELMORA_HOST_PATH, args, variables);
}

}  // namespace host_test
