// The .reg parser with any text: a tree or a fault on a real line, never a
// crash; lookups in whatever tree it built.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = standin::ParseRegFile(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const auto* fault = std::get_if<standin::RegParseError>(&parsed)) {
    if (fault->line < 1 || static_cast<size_t>(fault->line) > size + 1 || fault->what.empty()) std::abort();
    return 0;
  }
  const auto& tree = std::get<standin::RegTree>(parsed);
  for (const auto& root : tree.roots) {
    for (const auto& [name, key] : root.subkeys) {
      if (standin::FindSubkey(root, name) != key.get()) std::abort();
    }
  }
  return 0;
}
