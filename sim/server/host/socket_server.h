// The server's Unix socket: made in a private folder with mode 0600, never
// on a network address. Each client gets a thread of its own; a client of
// another user is refused (the folder keeps it out, and the peer's
// credentials are checked as well).
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/server/host/session.h"
#include "sim/server/host/token_host.h"

namespace sim::tokend {

class SocketServer {
 public:
  // Binds path. Its folder is made with mode 0700 when missing and must
  // otherwise be a folder of this user that no one else may enter; a socket
  // left by a server that is gone is replaced, a live one is not. Throws
  // std::runtime_error with the reason.
  SocketServer(const std::string& path, TokenHost& host, LogLine log);
  // Ends every connection and removes the socket.
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Serves until Stop() is called or stopFd (when not -1) becomes readable.
  void Run(int stopFd = -1);
  // From any thread.
  void Stop();

 private:
  struct Client;
  void Accept();
  void Reap(bool all);

  const std::string path_;
  TokenHost& host_;
  const LogLine log_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::mutex lock_;
  std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace sim::tokend
