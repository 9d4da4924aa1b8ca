// A client's connection to the token server: the hello, then one request at
// a time (callers on several threads take turns).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/server/frames.h"
#include "sim/server/protocol.h"

namespace sim::tokend {

class ServerConnection {
 public:
  // Connects to the socket at path and says hello, naming pid (0: the
  // server takes this process's). Throws std::runtime_error with the reason.
  explicit ServerConnection(const std::string& path, uint32_t pid = 0);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // One request; the reply's body. Throws ProtocolError for an error reply and
  // std::runtime_error when the connection is lost (it stays lost).
  std::vector<uint8_t> Call(Message type, const std::vector<uint8_t>& body);

  std::vector<DeviceInfo> List();
  void Plug(uint16_t id, bool present);
  void Reset(uint16_t id);
  // The whole trace of device id, read in as many replies as it takes.
  std::vector<TraceRecord> Trace(uint16_t id, bool clear);

 private:
  std::mutex lock_;
  int fd_ = -1;
  std::unique_ptr<FrameReader> reader_;
};

}  // namespace sim::tokend
