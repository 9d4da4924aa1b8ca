#include "sim/wine/relay/token_device_set.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "sim/wine/relay/token_devices.h"

namespace sim::wine {

namespace tokend = sim::tokend;

namespace {

// The driver host brings devices up on its own threads: a wait of its own
// for each, and a little more for each device brought up at once. Each
// listing walks every interface of the classes, as the driver host does for
// each interface it adds, so the listings take at most a fifth of the wait.
constexpr DWORD kInterfaceWaitMs = 5000;
constexpr DWORD kInterfaceWaitPerDeviceMs = 250;
constexpr DWORD kInterfaceWaitStepMs = 10;
constexpr DWORD kListingShare = 5;
// Driver hosts that share a large batch of new HID devices.
constexpr size_t kHidDriverHosts = 3;
// Should a device not come up in its driver host: once devices came up and
// then none for this long, the hosts are done, and a device still missing is
// installed again, once, by the .inf's own service (not sooner: a second
// install of a device on its way up stops it for good).
constexpr DWORD kStalledMs = 2000;

std::string Line(uint16_t id, const std::string& what) {
  return "velmora_token_relay: device " + std::to_string(id) + ": " + what + "\n";
}

struct NewDevice {
  uint16_t id;
  bool hid;
  std::string instance;
  bool up = false;
  bool reinstalled = false;
};

std::string InfOf(const std::string& folder, bool hid) { return folder + (hid ? kHidInf : kBotInf); }

void Reinstall(const std::string& folder, NewDevice& device, std::string& problems) {
  device.reinstalled = true;
  std::string error;
  if (!InstallTokenDriver(InfOf(folder, device.hid), {device.instance}, error))
    problems += Line(device.id, "installing again: " + error);
}

void AwaitInterfaces(const std::string& folder, std::vector<NewDevice> batch, std::string& problems) {
  const auto waitFor = [](size_t devices) {
    return kInterfaceWaitMs + kInterfaceWaitPerDeviceMs * static_cast<DWORD>(devices);
  };
  const DWORD start = GetTickCount();
  DWORD budget = waitFor(batch.size());
  DWORD lastArrival = 0;
  size_t waiting = batch.size();
  while (waiting > 0 && GetTickCount() - start < budget) {
    const DWORD listed = GetTickCount();
    const std::vector<std::string> paths = TokenInterfacePaths();
    const size_t before = waiting;
    for (NewDevice& device : batch)
      if (!device.up && PresentsInterface(device.instance, device.hid, paths)) {
        device.up = true;
        --waiting;
      }
    if (waiting == 0) break;
    if (waiting != before) lastArrival = GetTickCount();
    const bool stalled = lastArrival != 0 && GetTickCount() - lastArrival >= kStalledMs;
    for (NewDevice& device : batch) {
      if (!stalled || device.up || device.reinstalled) continue;
      Reinstall(folder, device, problems);
      budget = GetTickCount() - start + waitFor(waiting);
      lastArrival = GetTickCount();
    }
    Sleep(std::max(kInterfaceWaitStepMs, (kListingShare - 1) * (GetTickCount() - listed)));
  }
  for (const NewDevice& device : batch)
    if (!device.up) problems += Line(device.id, device.instance + " presents no device interface");
}

}  // namespace

std::string RegisterDeviceFor(const std::string& folder, const tokend::DeviceInfo& device, std::string& error) {
  if (device.deviceClass == tokend::DeviceClass::kHid)
    return RegisterTokenDevice(folder + kHidInf, kHidHardwareId, HidSettingsId(device), error, kHidDeviceName);
  const bool disk = device.deviceClass == tokend::DeviceClass::kDisk;
  return RegisterBotTokenDevice(folder + kBotInf, BotSettingsForServerDevice(device.id, disk, device.path), error);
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
  std::vector<NewDevice> added;
  for (const tokend::DeviceInfo& device : list) {
    if (!device.present || instances_.count(device.id) != 0) continue;
    std::string error;
    const std::string instance = RegisterDeviceFor(folder_, device, error);
    if (instance.empty())
      problems += Line(device.id, error);
    else
      added.push_back({device.id, device.deviceClass == tokend::DeviceClass::kHid, instance});
  }
  // One install per driver serves every device registered for it.
  for (const bool hid : {true, false}) {
    const auto ofKind = [hid](const NewDevice& device) { return device.hid == hid; };
    std::vector<std::string> instances;
    for (const NewDevice& device : added)
      if (ofKind(device)) instances.push_back(device.instance);
    std::string error;
    if (InstallTokenDriver(InfOf(folder_, hid), instances, error, hid ? kHidDriverHosts : 1)) continue;
    for (const NewDevice& device : added) {
      if (!ofKind(device)) continue;
      problems += Line(device.id, error);
      std::string ignored;
      RemoveTokenDevice(device.instance, ignored);
    }
    added.erase(std::remove_if(added.begin(), added.end(), ofKind), added.end());
  }
  for (const NewDevice& device : added) instances_[device.id] = device.instance;
  AwaitInterfaces(folder_, std::move(added), problems);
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

}  // namespace sim::wine
