// The user-mode side of the simulated tokens in a Windows system. The token
// drivers, and any program of the prefix, send the token server's own
// request messages (docs/token-server.md) over the named pipe
// \\.\pipe\velmora-token-relay, on a connection each, one request after
// another, and read the server's reply back on it; the pipe is of message
// type, each reply one message, which a client may read whole in message
// mode. The relay forwards each request unchanged over
// its one connection to the server and keeps the prefix's token devices
// following the server's list.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/wine/relay/pipe_messages.h"
#include "sim/wine/relay/token_device_set.h"

namespace sim::wine {

inline constexpr char kRelayPipe[] = "\\\\.\\pipe\\velmora-token-relay";
// The relay's own request, answered with an empty reply of type 0xC0: the
// devices follow the server's list now, before the reply.
inline constexpr uint8_t kRelaySync = 0x40;

// The connection to the server on two handles (the relay's standard input
// and output); requests from several threads take turns.
class ServerChannel {
 public:
  ServerChannel(HANDLE in, HANDLE out) : in_(in), out_(out) {}
  // One whole request message; its reply, or nothing once the server is
  // gone (it stays gone).
  std::optional<std::vector<uint8_t>> Call(const std::vector<uint8_t>& request);

 private:
  std::mutex lock_;
  MessageReader in_;
  HANDLE out_;
  bool lost_ = false;
};

// What the relay answers on its pipe.
class Relay {
 public:
  Relay(ServerChannel& server, TokenDeviceSet& devices) : server_(server), devices_(devices) {}
  // The hello; false with error when the server does not answer it.
  bool Greet(std::string& error);
  // The reply to one whole request message; nothing when the server is gone.
  // A plug or unplug is followed by a sync before the reply.
  std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& request);
  // Lists the server's devices and makes the prefix's follow; false once the
  // server is gone. Problems with single devices go to stderr.
  bool Sync();

 private:
  ServerChannel& server_;
  TokenDeviceSet& devices_;
  // One list and its following at a time: an older list followed after a
  // newer one would bring back an unplugged token's device.
  std::mutex syncing_;
};

using Answerer = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>&)>;

// Serves the relay pipe, a thread per connection, until Stop or destruction. A
// request of length 0 or above the server's limit gets the server's error
// reply from the relay itself and is not forwarded, so that the one server
// connection keeps its message boundaries.
class PipeRelay {
 public:
  static std::unique_ptr<PipeRelay> Start(Answerer answer, std::string& error);
  ~PipeRelay();
  void Stop();

 private:
  explicit PipeRelay(Answerer answer) : answer_(std::move(answer)) {}
  struct Connection {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void Accept();
  void Serve(HANDLE pipe);
  // Joins the connections that are done; with all, every one.
  void Reap(bool all);

  const Answerer answer_;
  std::atomic<bool> stopping_{false};
  HANDLE listening_ = INVALID_HANDLE_VALUE;
  std::thread acceptor_;
  std::mutex lock_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace sim::wine
