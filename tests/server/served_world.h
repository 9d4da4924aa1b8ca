// A token server inside the test process, on a thread of its own, serving
// the tokens of a world text at a socket in a fresh private folder; and a
// raw client that speaks the wire format byte by byte.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/server/frames.h"
#include "sim/server/host/socket_server.h"
#include "sim/world/world_config.h"
#include "support/temp_folder.h"

namespace testing_support {

class ServedWorld {
 public:
  explicit ServedWorld(const std::string& worldText) : socket_((folder_.Path() / "tokend" / "socket").string()) {
    auto parsed = sim::ParseWorld(worldText, (folder_.Path() / "world.json").string());
    host_ = std::make_unique<sim::tokend::TokenHost>(std::get<sim::WorldConfig>(parsed).tokens);
    server_ = std::make_unique<sim::tokend::SocketServer>(socket_, *host_, [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      log_.push_back(line);
      logged_.notify_all();
    });
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~ServedWorld() {
    server_->Stop();
    thread_.join();
  }

  const std::string& Socket() const { return socket_; }
  const TempFolder& Folder() const { return folder_; }
  sim::tokend::TokenHost& Host() { return *host_; }

  // Waits (at most a few seconds) for a server log line holding text.
  bool Logged(const std::string& text) {
    std::unique_lock<std::mutex> guard(lock_);
    return logged_.wait_for(guard, std::chrono::seconds(5), [&] {
      for (const std::string& line : log_)
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }

 private:
  TempFolder folder_;
  const std::string socket_;
  std::unique_ptr<sim::tokend::TokenHost> host_;
  std::unique_ptr<sim::tokend::SocketServer> server_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable logged_;
  std::vector<std::string> log_;
};

// -1 when the socket cannot be reached.
inline int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class RawClient {
 public:
  explicit RawClient(const std::string& path) : fd_(ConnectTo(path)), reader_(fd_) { EXPECT_GE(fd_, 0); }
  ~RawClient() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  void SendBytes(const std::vector<uint8_t>& bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  void Send(uint8_t type, const std::vector<uint8_t>& body) { ASSERT_TRUE(sim::tokend::WriteFrame(fd_, type, body)); }
  sim::tokend::FrameStatus Receive(sim::tokend::Frame& frame) { return reader_.Read(frame); }

  // Sends and returns the reply; type 0 when none came.
  sim::tokend::Frame Ask(uint8_t type, const std::vector<uint8_t>& body) {
    Send(type, body);
    sim::tokend::Frame reply;
    if (Receive(reply) != sim::tokend::FrameStatus::kOk) reply.type = 0;
    return reply;
  }
  void Hello() { ASSERT_EQ(Ask(0x01, {static_cast<uint8_t>(sim::tokend::kProtocolVersion), 0, 0, 0, 0, 0}).type, 0x81); }

 private:
  int fd_;
  sim::tokend::FrameReader reader_;
};

// The code of an error reply, or 0 when the frame is not one.
inline uint16_t ErrorCodeOf(const sim::tokend::Frame& frame) {
  if (frame.type != 0x7F || frame.body.size() < 2) return 0;
  return static_cast<uint16_t>(frame.body[0] | frame.body[1] << 8);
}

}  // namespace testing_support
