// velmora-tokend: serves the simulated tokens of a world file over a Unix
// socket to any number of processes (docs/token-server.md), in the
// foreground until SIGTERM or SIGINT, and to a relay program it starts.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <mutex>

#include "sim/server/host/socket_server.h"
#include "sim/world/world_config.h"
#include "relay_process.h"

namespace {

constexpr int kExitSocket = 1;  // the socket cannot be made
constexpr int kExitRelay = 3;   // the relay left before the server was stopped
constexpr int kExitWorld = 5;   // the world file is malformed or cannot be read
constexpr int kExitUsage = 64;

void Log(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::cerr << "velmora-tokend: " << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Serve the simulated tokens of a world file over a Unix socket", "velmora-tokend");
  std::string worldFile;
  std::string socketPath;
  app.add_option("--world", worldFile, "The world file whose tokens are served")->required()->type_name("FILE");
  app.add_option("--socket", socketPath, "The socket to make, in a folder of mode 0700")->required()->type_name("PATH");
  std::vector<std::string> relayCommand;
  app.add_option("relay", relayCommand,
                 "A relay program to start (after --) with a connection to the server as its standard input and output")
      ->type_name("COMMAND...");
  app.footer("Exit status:\n  0 stopped by SIGTERM or SIGINT\n  1 the socket cannot be made or the relay cannot be started\n"
             "  3 the relay left before the server was stopped\n"
             "  5 the world file is malformed or cannot be read\n  64 the command line is wrong");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  const auto parsed = sim::ReadWorldFile(worldFile);
  if (const auto* error = std::get_if<sim::WorldError>(&parsed)) {
    Log(standin::FormatWorldError(*error));
    return kExitWorld;
  }
  const auto& world = std::get<sim::WorldConfig>(parsed);
  if (world.server) {
    Log(worldFile + ": names a server itself; the server needs a world with tokens");
    return kExitWorld;
  }

  // The signals arrive on a descriptor that the accept loop watches.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

  sim::tokend::TokenHost host(world.tokens);
  try {
    sim::tokend::SocketServer server(socketPath, host, Log);
    std::unique_ptr<RelayProcess> relay;
    if (!relayCommand.empty())
      relay = std::make_unique<RelayProcess>(relayCommand, host, Log, [&server] { server.Stop(); });
    std::cout << "serving " << host.Devices().size() << " device(s) at " << socketPath << std::endl;
    server.Run(stopFd);
    if (relay != nullptr) {
      const bool ended = relay->Ended();
      const int status = relay->Finish();
      if (ended) {
        Log("the relay left (status " + std::to_string(status) + ")");
        return kExitRelay;
      }
    }
  } catch (const std::exception& e) {
    Log(e.what());
    return kExitSocket;
  }
  Log("stopped");
  return 0;
}
