#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "device_file.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

using Slots = std::list<std::shared_ptr<DeviceSlot>>;

// The letters A to Z only, as tolower in the C locale, the one the product runs in.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Paths compare without regard to case, as on Windows: the bus is keyed by
// the lowered path, which a look-up writes into a buffer of its own.
std::string PathKey(std::string_view path) {
  std::string key(path);
  for (char& c : key) c = Lower(c);
  return key;
}

template <class Use>
auto WithPathKey(std::string_view path, Use&& use) {
  char small[256];
  std::string large;
  char* key = small;
  if (path.size() > sizeof small) {
    large.resize(path.size());
    key = large.data();
  }
  for (size_t i = 0; i < path.size(); ++i) key[i] = Lower(path[i]);
  return use(std::string_view(key, path.size()));
}

struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

struct Bus {
  std::mutex lock;
  Slots slots;  // attach order
  std::unordered_map<std::string, Slots::iterator, KeyHash, std::equal_to<>> byPath;  // keyed by PathKey
  SetupApiFaults faults;
};

Bus& TheBus() {
  static Bus* bus = new Bus;
  return *bus;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

uint32_t Device::Open() { return 0; }
void Device::Close(uint32_t) {}
DWORD Device::Read(uint32_t, uint8_t*, DWORD, DWORD*) { return ERROR_INVALID_FUNCTION; }
DWORD Device::Write(const uint8_t*, DWORD, DWORD*) { return ERROR_INVALID_FUNCTION; }
DWORD Device::FlushInput(uint32_t) { return ERROR_INVALID_FUNCTION; }
DWORD Device::GetInputBuffers(uint32_t, ULONG*) { return ERROR_INVALID_FUNCTION; }
DWORD Device::SetInputBuffers(uint32_t, ULONG) { return ERROR_INVALID_FUNCTION; }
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
  const auto [found, added] = bus.byPath.try_emplace(PathKey(path));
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
  const auto found = WithPathKey(path, [&](std::string_view key) { return bus.byPath.find(key); });
  if (found == bus.byPath.end()) return;
  (*found->second)->attached = false;
  bus.slots.erase(found->second);
  bus.byPath.erase(found);
}

void DetachAllDevices() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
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
  return WithPathKey(path, [&](std::string_view key) -> std::shared_ptr<DeviceSlot> {
    std::lock_guard<std::mutex> guard(bus.lock);
    const auto found = bus.byPath.find(key);
    return found == bus.byPath.end() ? nullptr : *found->second;
  });
}

std::vector<std::shared_ptr<DeviceSlot>> AttachedDevicesOf(const GUID& interfaceClass) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  std::vector<std::shared_ptr<DeviceSlot>> found;
  for (const auto& slot : bus.slots)
    if (SameGuid(slot->interfaceClass, interfaceClass)) found.push_back(slot);
  return found;
}

std::shared_ptr<Device> DeviceForHandle(HANDLE handle, uint32_t* opened) {
  auto file = FindHandleOf<DeviceFile>(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!file->slot()->attached) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return nullptr;
  }
  if (opened != nullptr) *opened = file->opened();
  return file->slot()->device;
}

}  // namespace standin
