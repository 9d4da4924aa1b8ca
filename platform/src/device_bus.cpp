#include <strings.h>

#include <cstring>
#include <mutex>

#include "device_file.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

struct Bus {
  std::mutex lock;
  std::vector<std::shared_ptr<DeviceSlot>> slots;  // attach order
  SetupApiFaults faults;
};

Bus& TheBus() {
  static Bus* bus = new Bus;
  return *bus;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

bool SamePath(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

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
  for (auto& existing : bus.slots) {
    if (SamePath(existing->path, path)) {
      existing->attached = false;
      existing = std::move(slot);
      return;
    }
  }
  bus.slots.push_back(std::move(slot));
}

void DetachDevice(const std::string& path) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  for (auto it = bus.slots.begin(); it != bus.slots.end(); ++it) {
    if (SamePath((*it)->path, path)) {
      (*it)->attached = false;
      bus.slots.erase(it);
      return;
    }
  }
}

void DetachAllDevices() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  for (auto& slot : bus.slots) slot->attached = false;
  bus.slots.clear();
}

std::vector<AttachedDevice> AttachedDevices() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  std::vector<AttachedDevice> devices;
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

std::shared_ptr<DeviceSlot> FindAttachedDevice(const std::string& path) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  for (const auto& slot : bus.slots)
    if (SamePath(slot->path, path)) return slot;
  return nullptr;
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
  return file->slot()->device;
}

}  // namespace standin
