// The prefix's token devices, following the token server's list: one device
// for each present token that a driver presents, removed when its token is
// unplugged or gone.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/server/protocol.h"

namespace wine_tokens {

// How a device of the server's list becomes a device of the prefix.
struct TokenDriver {
  std::string inf;         // in the driver folder
  std::string hardwareId;  // the one the .inf names
  const char* deviceName;  // instances ROOT\NAME\nnnn
  std::string settingsId;  // what the driver reads of the device
};

// HID tokens go to velmora_hid.sys. Mass-storage tokens (disk, CD-ROM) get
// nothing until their driver is there: its entry goes here.
std::optional<TokenDriver> DriverFor(const sim::tokend::DeviceInfo& device);

class TokenDeviceSet {
 public:
  // folder: where the drivers' .inf files lie.
  explicit TokenDeviceSet(std::string folder) : folder_(std::move(folder)) {}

  // Adds what is missing, waits (bounded) until each new HID device presents
  // its interface, and removes what is no longer listed as present. One line
  // per device that cannot be added or removed goes into problems.
  void Follow(const std::vector<sim::tokend::DeviceInfo>& list, std::string& problems);
  // Removes every device of the set.
  void Clear(std::string& problems);
  size_t Size();

 private:
  void RemoveLocked(uint16_t id, std::string& problems);

  const std::string folder_;
  std::mutex lock_;
  std::map<uint16_t, std::string> instances_;  // by the server's device id
};

}  // namespace wine_tokens
