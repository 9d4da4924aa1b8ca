// Runs a program as a subprocess, as a script would, with none of the
// VELMORA_ variables of the test process, and collects what it wrote.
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

#include "support/machine_root.h"
#include "support/temp_file.h"

extern char** environ;

namespace testing_support {

struct ProgramResult {
  int status = -1;  // the exit status; 128 + the signal that ended it
  std::string out;
  std::string err;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment of this process without its VELMORA_ variables, with
// variables ("NAME=value") in place of those of the same name.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& variables) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "VELMORA_", 8) != 0) environment.emplace_back(*entry);
  for (const std::string& variable : variables) {
    const std::string name = variable.substr(0, variable.find('=') + 1);
    std::erase_if(environment, [&](const std::string& entry) { return entry.rfind(name, 0) == 0; });
    environment.push_back(variable);
  }
  return environment;
}

// Starts program; its output goes to the files out and err. 0 when it failed
// to start.
inline pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& variables, const std::string& out, const std::string& err) {
  std::vector<std::string> environment = ChildEnvironment(variables);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : 0;
}

// Waits for a child; its exit status, 128 + the signal that ended it, or -1.
inline int WaitForProgram(pid_t child) {
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Runs program to its end. Unless variables name one, the run gets a
// machine root of its own (its mutex names apart from other runs of the same
// tokens), removed again when it is left empty.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& variables = {}) {
  const std::string root = NewMachineRoot();
  std::vector<std::string> withRoot = {"VELMORA_SHM_ROOT=" + root};
  withRoot.insert(withRoot.end(), variables.begin(), variables.end());
  const TempFile out(""), err("");
  ProgramResult result;
  result.status = WaitForProgram(SpawnProgram(program, args, withRoot, out.path(), err.path()));
  rmdir(root.c_str());
  result.out = ReadWholeFile(out.path());
  result.err = ReadWholeFile(err.path());
  return result;
}

}  // namespace testing_support
