// token_devices: the simulated token devices of the running Windows system.
//   token_devices add INF SETTINGS_ID   adds one; prints its instance ID
//   token_devices add-bot INF ID disk|cdrom VENDOR PRODUCT
//                                       the same for a mass-storage token of
//                                       the server's device ID (hex)
//   token_devices remove INSTANCE_ID    unplugs it
//   token_devices clear                 unplugs every one
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/wine/token_devices.h"

int main(int argc, char** argv) {
  std::string error;
  if (argc == 4 && std::strcmp(argv[1], "add") == 0) {
    const std::string instance = wine_tokens::AddTokenDevice(argv[2], wine_tokens::kHidHardwareId, argv[3], error);
    if (instance.empty()) {
      std::fprintf(stderr, "token_devices: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", instance.c_str());
    return 0;
  }
  if (argc == 7 && std::strcmp(argv[1], "add-bot") == 0 &&
      (std::strcmp(argv[4], "disk") == 0 || std::strcmp(argv[4], "cdrom") == 0)) {
    wine_tokens::BotTokenSettings settings;
    settings.device = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 16));
    settings.disk = std::strcmp(argv[4], "disk") == 0;
    settings.vendor = argv[5];
    settings.product = argv[6];
    const std::string instance = wine_tokens::AddBotTokenDevice(argv[2], settings, error);
    if (instance.empty()) {
      std::fprintf(stderr, "token_devices: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", instance.c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "remove") == 0) {
    if (wine_tokens::RemoveTokenDevice(argv[2], error)) return 0;
    std::fprintf(stderr, "token_devices: %s\n", error.c_str());
    return 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "clear") == 0) {
    int status = 0;
    for (const std::string& instance : wine_tokens::TokenDevices()) {
      if (!wine_tokens::RemoveTokenDevice(instance, error)) {
        std::fprintf(stderr, "token_devices: %s: %s\n", instance.c_str(), error.c_str());
        status = 1;
      }
    }
    return status;
  }
  std::fprintf(stderr,
               "usage: token_devices add INF SETTINGS_ID | add-bot INF ID disk|cdrom VENDOR PRODUCT |"
               " remove INSTANCE_ID | clear\n");
  return 2;
}
