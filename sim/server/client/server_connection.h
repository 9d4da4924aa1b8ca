// A client's connection to the token server: the hello, then one request at
// a time (callers on several threads take turns), each with a timeout. A
// server that does not answer in time, or whose connection ends, is lost:
// one line on stderr, and every call fails until Reconnect finds it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/server/frames.h"
#include "sim/server/protocol.h"
#include "sim/server/request_timeout.h"

namespace sim::tokend {

class ServerConnection {
 public:
  // Connects to the socket at path and says hello, naming pid (0: the
  // server takes this process's). Throws std::runtime_error with the reason.
  explicit ServerConnection(const std::string& path, uint32_t pid = 0,
                            std::chrono::milliseconds timeout = kDefaultRequestTimeout);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // One request; the reply's body. Throws ProtocolError for an error reply and
  // std::runtime_error when the connection is lost (it stays lost).
  std::vector<uint8_t> Call(Message type, const std::vector<uint8_t>& body);

  // While the server is lost, tries to connect anew; true when connected.
  bool Reconnect();
  // Counts the connections made: a new one may reach another server.
  unsigned Generation();

  std::vector<DeviceInfo> List();
  void Plug(uint16_t id, bool present);
  void Reset(uint16_t id);
  // The whole trace of device id, read in as many replies as it takes.
  std::vector<TraceRecord> Trace(uint16_t id, bool clear);

 private:
  // With lock_ held.
  void ConnectLocked();
  std::vector<uint8_t> CallLocked(Message type, const std::vector<uint8_t>& body);
  [[noreturn]] void LoseLocked(const std::string& why);

  const std::string path_;
  const uint32_t pid_;
  const std::chrono::milliseconds timeout_;
  std::mutex lock_;
  int fd_ = -1;
  bool greeted_ = false;  // the hello was answered on fd_
  unsigned generation_ = 0;
  std::unique_ptr<FrameReader> reader_;
};

}  // namespace sim::tokend
