// Test support for named mutexes: a fresh machine root for every test,
// checked to be empty again at its end and then removed, and forked children and threads
// that the test synchronises with through pipes and the scheduler's view of
// them, never through time.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "standin/named_mutex.h"
#include "support/machine_root.h"
#include "win32/kernel32.h"

namespace testing_support {

// The objects in the current machine root.
inline std::vector<std::string> ShmObjectsOfRoot() {
  std::vector<std::string> found;
  if (DIR* dir = opendir(MachineRootPath().c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') found.push_back(entry->d_name);
    closedir(dir);
  }
  return found;
}

// A one-way byte channel between a parent and a forked child.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void Send(char byte) { EXPECT_EQ(write(fds_[1], &byte, 1), 1); }
  // The next byte; 0 when every writer has gone.
  char Receive() {
    char byte = 0;
    return read(fds_[0], &byte, 1) == 1 ? byte : 0;
  }
  // Whether a byte is waiting, without waiting for one.
  bool HasData() {
    pollfd entry{fds_[0], POLLIN, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Runs body in a forked child, which exits with its result.
inline pid_t ForkChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// The exit code of a child, or 128 + the signal that ended it.
inline int WaitForChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The scheduler state of a thread ('R', 'S', 'Z' ...), 0 when it is gone.
inline char ThreadState(pid_t pid, pid_t tid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? 0 : text[end + 2];
}

// Returns once the thread sleeps in the kernel (or has ended): after it
// announced that it is about to wait for a lock, that sleep is the wait.
inline void AwaitSleeping(pid_t pid, pid_t tid) {
  for (char state = ThreadState(pid, tid); state != 'S' && state != 'Z' && state != 0; state = ThreadState(pid, tid))
    sched_yield();
}

// A new process's first use of the machine root: it removes every file
// there that no process has open.
inline void LetAnotherProcessLook() {
  EXPECT_EQ(WaitForChild(ForkChild([] {
              return OpenMutexA(SYNCHRONIZE, FALSE, "Global\\look") == nullptr &&
                             GetLastError() == ERROR_FILE_NOT_FOUND
                         ? 0
                         : 1;
            })),
            0);
}

// Gives the test its own root; at the end every mutex the test made must
// be gone with its last handle, its file removed once this process lets go
// of the files it keeps (as it does when it ends) and another process has
// looked (which removes what children that ended by _exit kept).
class KernelObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VELMORA_SHM_ROOT", NewMachineRoot().c_str(), 1); }
  void TearDown() override {
    standin::ForgetClosedMutexes();
    LetAnotherProcessLook();
    EXPECT_EQ(ShmObjectsOfRoot(), std::vector<std::string>{});
    rmdir(MachineRootPath().c_str());
  }
};

// Runs body in a forked child under another user (nobody); needs root.
inline int RunAsOtherUser(const std::function<int()>& body) {
  return WaitForChild(ForkChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 99;
    return body();
  }));
}

}  // namespace testing_support
