// velmora_token_relay: forwards the token drivers' requests to the token
// server and keeps the prefix's token devices following its list, until the
// server is gone. Its standard input and output are its connection to the
// server (velmora-tokend starts it so); it writes only lines of its own to
// stderr, the first "velmora_token_relay: serving N device(s) at PIPE" once
// the devices are there.
#include <windows.h>

#include <cstdio>
#include <string>

#include "sim/wine/relay/relay.h"
#include "sim/wine/relay/token_devices.h"

namespace {

// How often the devices follow the server's list without being asked.
constexpr DWORD kSyncIntervalMs = 1000;

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length < MAX_PATH ? length : 0);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

void Report(const std::string& lines) {
  if (lines.empty()) return;
  std::fputs(lines.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main() {
  sim::wine::ServerChannel server(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE));
  sim::wine::TokenDeviceSet devices(ProgramFolder());
  sim::wine::Relay relay(server, devices);
  std::string error;
  if (!relay.Greet(error)) {
    Report("velmora_token_relay: " + error + "\n");
    return 1;
  }
  // Devices a relay that was killed left behind would come up again.
  for (const std::string& instance : sim::wine::TokenDevices())
    if (!sim::wine::RemoveTokenDevice(instance, error)) Report("velmora_token_relay: " + instance + ": " + error + "\n");
  auto pipe = sim::wine::PipeRelay::Start([&relay](const std::vector<uint8_t>& request) { return relay.Answer(request); },
                                            error);
  if (pipe == nullptr) {
    Report("velmora_token_relay: " + error + "\n");
    return 1;
  }
  bool serving = relay.Sync();
  if (serving)
    Report("velmora_token_relay: serving " + std::to_string(devices.Size()) + " device(s) at " + sim::wine::kRelayPipe +
           "\n");
  while (serving) {
    Sleep(kSyncIntervalMs);
    serving = relay.Sync();
  }
  pipe->Stop();
  std::string problems;
  devices.Clear(problems);
  Report(problems + "velmora_token_relay: the token server is gone\n");
  return 0;
}
