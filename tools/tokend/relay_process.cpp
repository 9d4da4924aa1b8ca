/*
 * Runs a child program over a socket pair and serves the parent's end on a thread of its own. The
 * constructor spawns the child and starts the thread; Finish, which the destructor also calls,
 * shuts the socket down, joins the thread and then reaps the child. The flag finishing_ lets the
 * thread tell a child that left by itself from a connection ended by Finish.
 */
#include "relay_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

// A relay removes its devices before it leaves: seconds under Wine.
constexpr int kLeaveSeconds = 30;

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

RelayProcess::RelayProcess(const std::vector<std::string>& argv, sim::tokend::TokenHost& host,
                           sim::tokend::LogLine log, std::function<void()> onEnd) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw std::runtime_error(std::string("cannot make the relay's socket pair (") + std::strerror(errno) + ")");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so they survive the exec while both original
  // descriptors close.
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
  // The server blocks its stop signals to read them from a descriptor.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int spawned = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy closed the child holds the only other end, and its leaving shows up as end of
  // file on pair[0].
  close(pair[1]);
  if (spawned != 0) {
    close(pair[0]);
    throw std::runtime_error(argv[0] + ": cannot be started (" + std::strerror(spawned) + ")");
  }
  fd_ = pair[0];
  serving_ = std::thread([this, &host, log, onEnd = std::move(onEnd)] {
    sim::tokend::ServeConnection(fd_, static_cast<uint32_t>(pid_), host, log);
    if (!finishing_) ended_ = true;
    onEnd();
  });
}

RelayProcess::~RelayProcess() { Finish(); }

int RelayProcess::Finish() {
  if (finishing_.exchange(true)) return status_;
  // This wakes a serving thread blocked on the socket; fd_ is closed only after the join, so the
  // thread never uses a reused descriptor number.
  shutdown(fd_, SHUT_RDWR);
  serving_.join();
  close(fd_);
  int status = 0;
  // 30 * 100 polls of 10 ms give about 30 seconds.
  for (int i = 0; i < kLeaveSeconds * 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return status_ = ExitStatus(status);
    const timespec step{0, 10'000'000};
    nanosleep(&step, nullptr);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  return status_ = ExitStatus(status);
}
