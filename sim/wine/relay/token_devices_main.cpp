// token_devices: the simulated token devices of the running Windows system.
//   token_devices sync          the devices follow the token server's list now
//   token_devices plug ID       plugs the server's device ID in, then sync
//   token_devices unplug ID     unplugs it at the server, then sync
//   token_devices clear         removes every token device (a relay that is
//                               gone left them behind)
// The first three ask the relay (velmora_token_relay); status 1 when it does
// not answer or the server refuses.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/server/protocol.h"
#include "sim/wine/relay/pipe_messages.h"
#include "sim/wine/relay/relay.h"
#include "sim/wine/relay/relay_client.h"
#include "sim/wine/relay/token_devices.h"

namespace {

namespace tokend = sim::tokend;

int Ask(uint8_t type, const std::vector<uint8_t>& body) {
  const auto reply = sim::wine::RelayRequest(sim::wine::Encode(type, body));
  if (!reply) {
    std::fprintf(stderr, "token_devices: the relay does not answer on %s\n", sim::wine::kRelayPipe);
    return 1;
  }
  if (sim::wine::TypeOf(*reply) != (type | tokend::kReplyBit)) {
    std::fprintf(stderr, "token_devices: the token server refused the request\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "sync") == 0) return Ask(sim::wine::kRelaySync, {});
  if (argc == 3 && (std::strcmp(argv[1], "plug") == 0 || std::strcmp(argv[1], "unplug") == 0)) {
    const auto id = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 10));
    const auto type = std::strcmp(argv[1], "plug") == 0 ? tokend::Message::kPlug : tokend::Message::kUnplug;
    return Ask(static_cast<uint8_t>(type), tokend::Writer().U16(id).Bytes());
  }
  if (argc == 2 && std::strcmp(argv[1], "clear") == 0) {
    int status = 0;
    std::string error;
    for (const std::string& instance : sim::wine::TokenDevices()) {
      if (!sim::wine::RemoveTokenDevice(instance, error)) {
        std::fprintf(stderr, "token_devices: %s: %s\n", instance.c_str(), error.c_str());
        status = 1;
      }
    }
    return status;
  }
  std::fprintf(stderr, "usage: token_devices sync | plug ID | unplug ID | clear\n");
  return 2;
}
