#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "device_file.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

using Slots = std::list<std::shared_ptr<DeviceSlot>>;

// The letters A to Z only, as tolower in the C locale, the one the product runs in.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Paths compare without regard to case, as on Windows. A path is looked up
// as it is given, without a lowered copy of it.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const {
    size_t hash = 0;
    for (char c : path) hash = hash * 131 + static_cast<unsigned char>(Lower(c));
    return hash;
  }
};
struct PathEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
  }
};

struct Bus {
  std::mutex lock;
  Slots slots;  // attach order
  std::unordered_map<std::string, Slots::iterator, PathHash, PathEqual> byPath;
  SetupApiFaults faults;
};

Bus& TheBus() {
  static Bus* bus = new Bus;
  return *bus;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

// A device class overrides just the calls it supports; the rest fail with ERROR_INVALID_FUNCTION.
DWORD Device::Read(uint8_t*, DWORD, DWORD*) { return ERROR_INVALID_FUNCTION; }
DWORD Device::Write(const uint8_t*, DWORD, DWORD*) { return ERROR_INVALID_FUNCTION; }
DWORD Device::GetHidAttributes(HIDD_ATTRIBUTES*) { return ERROR_INVALID_FUNCTION; }
DWORD Device::GetHidCaps(HIDP_CAPS*) { return ERROR_INVALID_FUNCTION; }
DWORD Device::SetFeature(const uint8_t*, DWORD) { return ERROR_INVALID_FUNCTION; }
DWORD Device::GetFeature(uint8_t*, DWORD) { return ERROR_INVALID_FUNCTION; }
DWORD Device::ScsiPassThrough(ScsiRequest&) { return ERROR_INVALID_FUNCTION; }

void AttachDevice(const GUID& interfaceClass, const std::string& path, std::shared_ptr<Device> device) {
  auto slot = std::make_shared<DeviceSlot>();
  slot->interfaceClass = interfaceClass;
  slot->path = path;
  slot->device = std::move(device);
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  const auto [found, added] = bus.byPath.try_emplace(path);
  if (!added) {
    (*found->second)->attached = false;
    *found->second = std::move(slot);
    return;
  }
  found->second = bus.slots.insert(bus.slots.end(), std::move(slot));
}

void DetachDevice(const std::string& path) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  const auto found = bus.byPath.find(std::string_view(path));
  if (found == bus.byPath.end()) return;
  (*found->second)->attached = false;
  bus.slots.erase(found->second);
  bus.byPath.erase(found);
}

void DetachAllDevices() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  // The flag must be cleared before the list is emptied, because open handles keep their slots
  // alive.
  for (auto& slot : bus.slots) slot->attached = false;
  bus.slots.clear();
  bus.byPath.clear();
}

std::vector<AttachedDevice> AttachedDevices() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  std::vector<AttachedDevice> devices;
  devices.reserve(bus.slots.size());
  for (const auto& slot : bus.slots) devices.push_back({slot->interfaceClass, slot->path, slot->device});
  return devices;
}

void SetSetupApiFaults(const SetupApiFaults& faults) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  bus.faults = faults;
}

SetupApiFaults CurrentSetupApiFaults() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  return bus.faults;
}

std::shared_ptr<DeviceSlot> FindAttachedDevice(std::string_view path) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  const auto found = bus.byPath.find(path);
  return found == bus.byPath.end() ? nullptr : *found->second;
}

std::vector<std::shared_ptr<DeviceSlot>> AttachedDevicesOf(const GUID& interfaceClass) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  std::vector<std::shared_ptr<DeviceSlot>> found;
  for (const auto& slot : bus.slots)
    if (SameGuid(slot->interfaceClass, interfaceClass)) found.push_back(slot);
  return found;
}

std::shared_ptr<Device> DeviceForHandle(HANDLE handle) {
  auto file = FindHandleOf<DeviceFile>(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!file->slot()->attached) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return nullptr;
  }
  // The returned pointer keeps the device object alive even if it is detached while the caller is
  // still using it.
  return file->slot()->device;
}

}  // namespace standin
