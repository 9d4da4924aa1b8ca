// The tokens of a server in this process's world: one APDU round trip as the
// HID provider makes it (the command frame by HidD_SetFeature, the reply by
// HidD_GetFeature, each a request to the server and its reply), and the
// whole one-token CheckKeyExist through the built library. The server runs
// on threads of this process, behind its Unix socket.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "bench_tokens.h"
#include "sim/server/host/socket_server.h"
#include "sim/world/world.h"
#include "standin/clock.h"
#include "standin/device_bus.h"
#include "win32/hid.h"
#include "win32/kernel32.h"

namespace {

class ServerWorld {
 public:
  explicit ServerWorld(const char* tokens) {
    char pattern[] = "/tmp/velmora-bench-XXXXXX";
    folder_ = mkdtemp(pattern);
    const std::string socket = folder_ + "/run/socket";
    auto parsed = sim::ParseWorld(std::string(R"({"tokens": )") + tokens + "}", folder_ + "/served.json");
    host_ = std::make_unique<sim::tokend::TokenHost>(std::get<sim::WorldConfig>(parsed).tokens);
    server_ = std::make_unique<sim::tokend::SocketServer>(socket, *host_, [](const std::string&) {});
    thread_ = std::thread([this] { server_->Run(); });
    loaded_ = !sim::LoadWorldText(R"({"server": ")" + socket + R"("})", folder_ + "/client.json");
  }
  ~ServerWorld() {
    sim::ClearWorld();
    server_->Stop();
    thread_.join();
    server_.reset();
    std::filesystem::remove_all(folder_);
  }
  bool Loaded() const { return loaded_; }

 private:
  std::string folder_;
  std::unique_ptr<sim::tokend::TokenHost> host_;
  std::unique_ptr<sim::tokend::SocketServer> server_;
  std::thread thread_;
  bool loaded_ = false;
};

constexpr ULONG kReportLength = 129;

void BM_ServerApduRoundTrip(benchmark::State& state) {
  const ServerWorld world(R"([{"transport": "hid-feature"}])");
  // The device list is read only if the world loaded; at(0) would throw on an empty one.
  HANDLE device = world.Loaded() ? CreateFileA(standin::AttachedDevices().at(0).path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)
                                 : INVALID_HANDLE_VALUE;
  if (device == INVALID_HANDLE_VALUE) {
    state.SkipWithError("the server's token cannot be opened");
    return;
  }
  // Report number 0, the tag 'C', the length 0x0009 in two bytes, high byte first, then the nine
  // APDU bytes.
  std::vector<uint8_t> command = {0x00, 'C', 0x00, 0x09, 0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01};
  // Pads the 13 bytes with 116 zeros to the full 129-byte report.
  command.resize(kReportLength);
  std::vector<uint8_t> reply(kReportLength);
  for (auto _ : state) {
    // The first byte passes the report number to HidD_GetFeature; the buffer is reused, so it is
    // set again each round.
    reply[0] = 0;
    if (!HidD_SetFeature(device, command.data(), kReportLength) || !HidD_GetFeature(device, reply.data(), kReportLength) ||
        reply[1] != 'R') {
      state.SkipWithError("the exchange failed");
      break;
    }
  }
  // Closed while world still exists; its destructor runs when the function returns.
  CloseHandle(device);
}

void BM_ServerCheckKeyExist(benchmark::State& state, const char* tokens) {
  static const auto check = bench::LoadedCheck();
  // Declared before world and so destroyed after it: the virtual clock covers the server's setup
  // and teardown too.
  const standin::VirtualClock clock;
  const ServerWorld world(tokens);
  if (check == nullptr || !world.Loaded()) {
    state.SkipWithError("no library or no server");
    return;
  }
  // Setup stays outside this loop, so the server's start and stop are not timed.
  for (auto _ : state) {
    if (check() != 1) {
      state.SkipWithError("the token was not found");
      break;
    }
  }
}

BENCHMARK(BM_ServerApduRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServerCheckKeyExist, FeatureReports, R"([{"transport": "hid-feature"}])")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServerCheckKeyExist, MassStorage, R"([{"transport": "disk"}])")->Unit(benchmark::kMicrosecond);

}  // namespace
