#include "sim/server/host/socket_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "sim/server/frames.h"

namespace sim::tokend {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string Why() { return std::strerror(errno); }

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) Fail(path + ": not a usable socket path (too long or empty)");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

void CheckFolder(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) Fail(folder + ": cannot be made (" + Why() + ")");
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) Fail(folder + ": " + Why());
  if (!S_ISDIR(info.st_mode)) Fail(folder + ": not a folder");
  if (info.st_uid != geteuid()) Fail(folder + ": belongs to another user");
  if ((info.st_mode & 077) != 0) Fail(folder + ": others may enter it (mode must be 0700)");
}

// Removes a socket whose server is gone; fails on a live one or another file.
void ClearStale(const std::string& path, const sockaddr_un& address) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (!S_ISSOCK(info.st_mode)) Fail(path + ": exists and is not a socket");
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool live = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  if (live) Fail(path + ": another server is listening there");
  unlink(path.c_str());
}

}  // namespace

struct SocketServer::Client {
  int fd;
  std::thread thread;
  std::atomic<bool> done{false};
};

SocketServer::SocketServer(const std::string& path, TokenHost& host, LogLine log)
    : path_(path), host_(host), log_(std::move(log)) {
  const sockaddr_un address = Address(path);
  CheckFolder(path);
  ClearStale(path, address);
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (listenFd_ < 0 || wakeFd_ < 0) Fail("cannot make a socket (" + Why() + ")");
  const mode_t mask = umask(0177);
  const int bound = bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(mask);
  if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(listenFd_, 64) != 0) {
    const std::string why = Why();
    close(listenFd_);
    close(wakeFd_);
    Fail(path + ": cannot listen (" + why + ")");
  }
}

SocketServer::~SocketServer() {
  Reap(true);
  close(listenFd_);
  close(wakeFd_);
  unlink(path_.c_str());
}

void SocketServer::Stop() {
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

void SocketServer::Run(int stopFd) {
  for (;;) {
    pollfd fds[3] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, stopFd < 0 ? 2 : 3, -1) < 0) {
      if (errno == EINTR) continue;
      log_("poll failed (" + Why() + ")");
      return;
    }
    if (fds[1].revents != 0 || (stopFd >= 0 && fds[2].revents != 0)) return;
    if (fds[0].revents != 0) Accept();
  }
}

void SocketServer::Accept() {
  Reap(false);
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
    log_("refused a client of user " + std::to_string(peer.uid));
    WriteFrame(fd, static_cast<uint8_t>(Message::kError),
               ErrorBody(ErrorCode::kRefused, "refused: the server serves its own user only"));
    close(fd);
    return;
  }
  auto client = std::make_unique<Client>();
  Client* c = client.get();
  c->fd = fd;
  c->thread = std::thread([this, c, pid = static_cast<uint32_t>(peer.pid)] {
    ServeConnection(c->fd, pid, host_, log_);
    shutdown(c->fd, SHUT_RDWR);  // the client sees the end now; the descriptor goes at the next reap
    c->done = true;
  });
  std::lock_guard<std::mutex> guard(lock_);
  clients_.push_back(std::move(client));
}

// Joins the clients that have left; with all, ends the others first.
void SocketServer::Reap(bool all) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    Client& c = **it;
    if (!all && !c.done) {
      ++it;
      continue;
    }
    shutdown(c.fd, SHUT_RDWR);
    c.thread.join();
    close(c.fd);
    it = clients_.erase(it);
  }
}

}  // namespace sim::tokend
