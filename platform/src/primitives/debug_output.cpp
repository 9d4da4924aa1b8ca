#include "standin/debug_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <mutex>

#include "win32/kernel32.h"

namespace standin {
namespace {

struct Channel {
  std::mutex lock;
  std::map<int, DebugListener> listeners;
  int nextId = 1;
  bool sinkRead = false;
  int sinkFd = -1;     // stderr or an appended file; -1: no sink
  bool ownsFd = false;
  // False while no listener and no sink would take a text: such a text goes
  // nowhere without taking the lock.
  std::atomic<bool> taken{true};
};

// Called with the lock held after every change of listeners or sink.
void NoteTakersLocked(Channel& channel) {
  channel.taken.store(!channel.sinkRead || channel.sinkFd >= 0 || !channel.listeners.empty(),
                      std::memory_order_release);
}

Channel& TheChannel() {
  static Channel* channel = new Channel;  // usable from static destructors
  return *channel;
}

void OpenSinkLocked(Channel& channel);

// The sink is opened when the platform library loads, so that a sink that
// cannot be used is told at once, not at the first line.
[[maybe_unused]] const bool kSinkOpenedAtLoad = [] {
  Channel& channel = TheChannel();
  std::lock_guard<std::mutex> guard(channel.lock);
  OpenSinkLocked(channel);
  return true;
}();

// One line on stderr for a sink that is not used, so that a mistyped name
// does not drop the lines silently.
void ReportRefusedSink(const char* name, const char* why) {
  const std::string line = std::string("VELMORA_DEBUG_OUTPUT=") + name + ": " + why +
                           "; the debug-output lines go nowhere\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

// A regular file or a FIFO, appended to. The open never blocks: a FIFO
// without a reader is refused at once (ENXIO) instead of waiting for one.
int OpenSinkFile(const char* name) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    ReportRefusedSink(name, errno == ENXIO ? "a FIFO without a reader" : std::strerror(errno));
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode))) {
    close(fd);
    ReportRefusedSink(name, "neither a regular file nor a FIFO");
    return -1;
  }
  // Writes wait for a slow reader as they would on any pipe.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void ChooseSinkLocked(Channel& channel) {
  if (channel.ownsFd) close(channel.sinkFd);
  channel.sinkFd = -1;
  channel.ownsFd = false;
  channel.sinkRead = true;
  const char* name = std::getenv("VELMORA_DEBUG_OUTPUT");
  if (name == nullptr || *name == '\0') return;
  if (std::strcmp(name, "stderr") == 0) {
    channel.sinkFd = STDERR_FILENO;
    return;
  }
  if (std::strcmp(name, "stdout") == 0) {
    channel.sinkFd = STDOUT_FILENO;
    return;
  }
  channel.sinkFd = OpenSinkFile(name);
  channel.ownsFd = channel.sinkFd >= 0;
}

void OpenSinkLocked(Channel& channel) {
  ChooseSinkLocked(channel);
  NoteTakersLocked(channel);
}

// One write() per text: with O_APPEND, lines from many threads and processes
// land whole.
void WriteWhole(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// A FIFO whose reader has gone raises SIGPIPE on a write, which would end
// the process: the signal is held back on this thread for the write, and
// one it raised is taken away before it is let through again.
void WriteWithoutSigpipe(int fd, const char* text, size_t length) {
  sigset_t pipe, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  WriteWhole(fd, text, length);
  sigpending(&pending);
  if (!alreadyPending && sigismember(&pending, SIGPIPE) == 1) {
    const timespec now{};
    while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

int AddDebugListener(DebugListener listener) {
  Channel& channel = TheChannel();
  std::lock_guard<std::mutex> guard(channel.lock);
  const int id = channel.nextId++;
  channel.listeners.emplace(id, std::move(listener));
  NoteTakersLocked(channel);
  return id;
}

void RemoveDebugListener(int id) {
  Channel& channel = TheChannel();
  std::lock_guard<std::mutex> guard(channel.lock);
  channel.listeners.erase(id);
  NoteTakersLocked(channel);
}

void ReloadDebugSink() {
  Channel& channel = TheChannel();
  std::lock_guard<std::mutex> guard(channel.lock);
  OpenSinkLocked(channel);
}

struct DebugCapture::State {
  mutable std::mutex lock;
  std::vector<std::string> lines;
};

DebugCapture::DebugCapture() : state_(new State) {
  State* state = state_;
  id_ = AddDebugListener([state](std::string_view text) {
    std::lock_guard<std::mutex> guard(state->lock);
    state->lines.emplace_back(text);
  });
}

DebugCapture::~DebugCapture() {
  RemoveDebugListener(id_);
  delete state_;
}

std::vector<std::string> DebugCapture::Lines() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->lines;
}

void DebugCapture::Clear() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->lines.clear();
}

}  // namespace standin

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  standin::Channel& channel = standin::TheChannel();
  if (!channel.taken.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(channel.lock);
  if (!channel.sinkRead) standin::OpenSinkLocked(channel);
  const std::string_view view(text);
  for (auto& [id, listener] : channel.listeners) listener(view);
  if (channel.sinkFd >= 0) standin::WriteWithoutSigpipe(channel.sinkFd, text, view.size());
}
