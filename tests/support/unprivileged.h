// Runs a check in a forked child without the rights of root: when the tests
// run as root (as in CI), the child drops to the unprivileged uid and gid
// 65534, so that permission checks apply to it.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testing_support {

constexpr int kCannotDropPrivileges = 125;

// The child's exit status: body's result (0 to 124), kCannotDropPrivileges,
// or -1 when the child did not exit normally.
inline int RunUnprivileged(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(kCannotDropPrivileges);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testing_support
