// The world file's parser with any text: a world or a fault on a real line of
// the text, never a crash.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/world/world_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = sim::ParseWorld(text, "fuzz/world.json");
  if (const auto* fault = std::get_if<sim::WorldError>(&parsed)) {
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (fault->line < 1 || fault->line > lines || fault->what.empty() || fault->file != "fuzz/world.json") std::abort();
    return 0;
  }
  for (const sim::TokenWorld& token : std::get<sim::WorldConfig>(parsed).tokens) {
    if (token.path.empty() || token.token.recordSize < 5) std::abort();
  }
  return 0;
}
