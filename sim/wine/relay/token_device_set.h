// The prefix's token devices, following the token server's list: one device
// for each present token that a driver presents, removed when its token is
// unplugged or gone.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/server/protocol.h"

namespace sim::wine {

// Registers the prefix's device for the server's device, its driver not yet
// installed: HID tokens go to velmora_hid.sys, disk and CD-ROM tokens to
// velmora_bot.sys (the .inf files in folder). Returns its instance ID, or ""
// with error.
std::string RegisterDeviceFor(const std::string& folder, const sim::tokend::DeviceInfo& device, std::string& error);

class TokenDeviceSet {
 public:
  // folder: where the drivers' .inf files lie.
  explicit TokenDeviceSet(std::string folder) : folder_(std::move(folder)) {}

  // Adds what is missing (registered one by one, each driver installed once
  // for all of them), waits (bounded) until each new device presents its
  // interface, and removes what is no longer listed as present. One line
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

}  // namespace sim::wine
