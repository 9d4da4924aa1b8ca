// The host's listing keeps the devices the library's providers keep, in the
// same order: both are run on the same worlds (tools/velmora/device_listing.cpp
// against the providers' EnumDevice, through DTM_EnumDevices).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "middleware/DTM/dtm.h"
#include "sim/world/world.h"
#include "tools/velmora/device_listing.h"

namespace {

// The library's device names without their two-digit provider type.
std::vector<std::string> LibraryKeptPaths() {
  std::vector<char> names(64 * 1024);
  const int32_t count = DTM_EnumDevices(names.data(), names.size());
  std::vector<std::string> paths;
  const char* name = names.data();
  for (int32_t i = 0; i < count; ++i, name += std::strlen(name) + 1) {
    const std::string named(name);
    paths.push_back(named.substr(0, named.size() - 2));
  }
  return paths;
}

struct World {
  const char* what;
  std::string tokens;
};

TEST(KeepRules, TheHostKeepsWhatTheProvidersKeep) {
  const std::string longPath = "\\\\\\\\?\\\\usbstor#cdrom&ven_tovalex&prod_" + std::string(300, 'x') + "#1";
  const std::vector<World> worlds = {
      {"the family's HID tokens", R"({"transport": "hid"}, {"transport": "hid-feature", "productId": 7})"},
      {"a foreign vendor ID", R"({"transport": "hid", "vendorId": "0x1234"}, {"transport": "hid"})"},
      {"the vendor word in any case and place",
       R"({"transport": "cdrom", "path": "\\\\?\\usbstor#cdrom&ven_TOVALEX&prod_a#1"},
          {"transport": "disk", "path": "\\\\?\\usbstor#disk&ven_other&prod_tovalexdisk#2"},
          {"transport": "disk", "path": "\\\\?\\usbstor#disk&ven_other&prod_b#3"})"},
      {"a path longer than MAX_PATH", R"({"transport": "cdrom", "path": ")" + longPath + R"("}, {"transport": "cdrom"},
          {"transport": "hid", "path": "\\\\?\\hid#)" + std::string(300, 'y') + R"("})"},
  };
  for (const World& world : worlds) {
    ASSERT_EQ(sim::LoadWorldText(R"({"tokens": [)" + world.tokens + "]}", "world.json"), std::nullopt) << world.what;
    EXPECT_EQ(KeptPaths(ListDevices()), LibraryKeptPaths()) << world.what;
    sim::ClearWorld();
  }
}

}  // namespace
