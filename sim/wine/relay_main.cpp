// velmora_token_relay: answers the token drivers' frames with tokens of its
// own until it is ended.
//   velmora_token_relay TOKEN[:NAME[:SELECT_SW]]...
// TOKEN is the number a device's settings carry, NAME the name in its
// identification record, SELECT_SW (4 hex digits) its answer to SELECT DF01.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/wine/relay.h"

int main(int argc, char** argv) {
  wine_tokens::LocalTokens tokens;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    wine_tokens::KeyCheckTokenConfig config;
    const size_t first = arg.find(':');
    const auto number = static_cast<uint16_t>(std::strtoul(arg.substr(0, first).c_str(), nullptr, 10));
    if (first != std::string::npos) {
      const size_t second = arg.find(':', first + 1);
      config.name = arg.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
      if (second != std::string::npos)
        config.selectStatus = static_cast<uint16_t>(std::strtoul(arg.substr(second + 1).c_str(), nullptr, 16));
    }
    tokens.Set(number, config);
  }
  std::string error;
  auto relay = wine_tokens::PipeRelay::Start(tokens, error);
  if (relay == nullptr) {
    std::fprintf(stderr, "velmora_token_relay: %s\n", error.c_str());
    return 1;
  }
  std::printf("velmora_token_relay: serving %s\n", wine_tokens::kRelayPipe);
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
