#include "standin/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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
};

Channel& TheChannel() {
  static Channel* channel = new Channel;  // usable from static destructors
  return *channel;
}

void OpenSinkLocked(Channel& channel) {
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
  channel.sinkFd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  channel.ownsFd = channel.sinkFd >= 0;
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

}  // namespace

int AddDebugListener(DebugListener listener) {
  Channel& channel = TheChannel();
  std::lock_guard<std::mutex> guard(channel.lock);
  const int id = channel.nextId++;
  channel.listeners.emplace(id, std::move(listener));
  return id;
}

void RemoveDebugListener(int id) {
  Channel& channel = TheChannel();
  std::lock_guard<std::mutex> guard(channel.lock);
  channel.listeners.erase(id);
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
  std::lock_guard<std::mutex> guard(channel.lock);
  if (!channel.sinkRead) standin::OpenSinkLocked(channel);
  const std::string_view view(text);
  for (auto& [id, listener] : channel.listeners) listener(view);
  if (channel.sinkFd >= 0) standin::WriteWhole(channel.sinkFd, text, view.size());
}
