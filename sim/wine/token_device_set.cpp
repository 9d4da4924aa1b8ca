#include "sim/wine/token_device_set.h"

#include <windows.h>

#include <set>

#include "sim/wine/token_devices.h"

namespace wine_tokens {

namespace tokend = sim::tokend;

namespace {

// The driver host brings a device up on its own threads.
constexpr int kInterfaceWaitSteps = 500;
constexpr DWORD kInterfaceWaitStepMs = 10;

bool AwaitInterface(const std::string& instance, bool hid) {
  for (int i = 0; i < kInterfaceWaitSteps; ++i) {
    if (!(hid ? HidInterfaces(instance) : BotInterfaces(instance)).empty()) return true;
    Sleep(kInterfaceWaitStepMs);
  }
  return false;
}

std::string Line(uint16_t id, const std::string& what) {
  return "velmora_token_relay: device " + std::to_string(id) + ": " + what + "\n";
}

}  // namespace

std::string AddDeviceFor(const std::string& folder, const tokend::DeviceInfo& device, std::string& error) {
  if (device.deviceClass == tokend::DeviceClass::kHid)
    return AddTokenDevice(folder + kHidInf, kHidHardwareId, HidSettingsId(device), error, kHidDeviceName);
  const bool disk = device.deviceClass == tokend::DeviceClass::kDisk;
  return AddBotTokenDevice(folder + kBotInf, BotSettingsForServerDevice(device.id, disk, device.path), error);
}

void TokenDeviceSet::Follow(const std::vector<tokend::DeviceInfo>& list, std::string& problems) {
  const std::lock_guard<std::mutex> hold(lock_);
  std::set<uint16_t> present;
  for (const tokend::DeviceInfo& device : list)
    if (device.present) present.insert(device.id);
  for (auto it = instances_.begin(); it != instances_.end();) {
    const uint16_t id = (it++)->first;
    if (present.count(id) == 0) RemoveLocked(id, problems);
  }
  for (const tokend::DeviceInfo& device : list) {
    if (!device.present || instances_.count(device.id) != 0) continue;
    std::string error;
    const std::string instance = AddDeviceFor(folder_, device, error);
    if (instance.empty()) {
      problems += Line(device.id, error);
      continue;
    }
    instances_[device.id] = instance;
    if (!AwaitInterface(instance, device.deviceClass == tokend::DeviceClass::kHid))
      problems += Line(device.id, instance + " presents no device interface");
  }
}

void TokenDeviceSet::Clear(std::string& problems) {
  const std::lock_guard<std::mutex> hold(lock_);
  while (!instances_.empty()) RemoveLocked(instances_.begin()->first, problems);
}

size_t TokenDeviceSet::Size() {
  const std::lock_guard<std::mutex> hold(lock_);
  return instances_.size();
}

void TokenDeviceSet::RemoveLocked(uint16_t id, std::string& problems) {
  std::string error;
  if (!RemoveTokenDevice(instances_[id], error)) problems += Line(id, error);
  instances_.erase(id);
}

}  // namespace wine_tokens
