// The server's devices on this process's bus: attached when the world
// loads, and brought up to date before each device listing, so that a
// token plugged or unplugged at the server appears or goes as a USB token
// does. A lost server is looked for again at each listing; once it is back,
// its devices replace the old ones.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/server/client/server_connection.h"

namespace sim::tokend {

class ServerDevices : public std::enable_shared_from_this<ServerDevices> {
 public:
  // Connects to the server at socket, each request with timeout. Throws
  // std::runtime_error with the reason.
  ServerDevices(const std::string& socket, std::chrono::milliseconds timeout);

  // Attaches the present devices and installs the refresh of the list. The
  // object must be owned by a shared_ptr.
  void Attach();
  // Removes the refresh and takes every device of the server off the bus.
  void Detach();

 private:
  void Refresh();

  const std::shared_ptr<ServerConnection> connection_;
  std::mutex lock_;
  std::map<uint16_t, std::string> attached_;  // id to path
  unsigned generation_ = 0;                    // the connection they came by
};

}  // namespace sim::tokend
