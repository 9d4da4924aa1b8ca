// HexToBytes takes any text and BytesToHex any bytes, each within the sizes
// its caller gives; the text BytesToHex writes converts back to its bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const auto length = static_cast<int32_t>(size);

  const std::string text(reinterpret_cast<const char*>(data), size);  // an odd length reads the terminator
  std::vector<uint8_t> bytes((size + 1) / 2);
  if (HexToBytes(bytes.data(), text.c_str(), length) != length / 2) std::abort();

  std::vector<char> hex(2 * size + 1);
  if (BytesToHex(hex.data(), data, length) != 2 * length || hex[2 * size] != '\0') std::abort();
  std::vector<uint8_t> back(size);
  if (HexToBytes(back.data(), hex.data(), 2 * length) != length) std::abort();
  if (size > 0 && std::memcmp(back.data(), data, size) != 0) std::abort();
  return 0;
}
