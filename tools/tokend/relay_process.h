// A relay program (e.g. `wine velmora_token_relay.exe`) started with one end
// of a socket pair as its standard input and output, that end served as one
// more client connection of the server. Closing the pair ends the relay;
// the relay ending ends the connection.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/server/host/session.h"
#include "sim/server/host/token_host.h"

class RelayProcess {
 public:
  // Starts argv (a program found on PATH) and serves it; onEnd runs on the
  // serving thread once the relay's connection has ended. Throws
  // std::runtime_error.
  RelayProcess(const std::vector<std::string>& argv, sim::tokend::TokenHost& host, sim::tokend::LogLine log,
               std::function<void()> onEnd);
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // True when the relay left on its own, before Finish.
  bool Ended() const { return ended_; }
  // Ends the connection and waits for the program (it is killed when it has
  // not left after a while); its exit status, or 128 + the signal.
  int Finish();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::atomic<bool> ended_{false};
  std::atomic<bool> finishing_{false};
  std::thread serving_;
  int status_ = -1;
};
