#include "middleware/DTM/device_manager.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "api/Velmora/dbm.h"
#include "common/kept_memory.h"
#include "middleware/DTM/dtm.h"
#include "middleware/DTM/device_mutex.h"
#include "middleware/DTM/exchange.h"
#include "middleware/DTM/providers/bot_tsp.h"
#include "middleware/DTM/providers/hid_tsp.h"
#include "middleware/DTM/providers/plugin_tsp.h"
#include "middleware/DTM/transaction.h"

namespace {

constexpr size_t kSuffixSize = 8;
constexpr uint32_t kVerifyTimeout = 30000;
constexpr int32_t kInfoBlockSelector = 2;
constexpr size_t kProtectionByte = 17;
constexpr uint8_t kProtectionRequired = 0x13;

// Reads the type from the last two characters of a name as strtoul does:
// leading blanks skipped, a sign accepted, no digits read as 0.
uint32_t TypeOfName(const char* name, size_t length) {
  const char suffix[3] = {name[length - 2], name[length - 1], '\0'};
  return static_cast<uint32_t>(std::strtoul(suffix, nullptr, 10));
}

// "%02d" of the type; the two digits of the built-in types without printf.
void WriteTypeSuffix(char (&suffix)[kSuffixSize], int32_t type) {
  if (type < 0 || type > 99) {
    std::snprintf(suffix, sizeof suffix, "%02d", type);
    return;
  }
  suffix[0] = static_cast<char>('0' + type / 10);
  suffix[1] = static_cast<char>('0' + type % 10);
  suffix[2] = '\0';
}

// Deliberately never destroyed: reachable from a static while the library
// is loaded, and kept on purpose after it is unloaded.
void KeepUntilProcessEnd(std::unique_ptr<TBaseTSP> provider) {
  static auto* const kept = [] {
    auto* list = new std::vector<std::unique_ptr<TBaseTSP>>;
    MarkKeptUntilProcessEnd(list);
    return list;
  }();
  kept->push_back(std::move(provider));
}

// One of the manager's providers: its slot in the table, and what the
// manager does with the member that owns it.
struct ProviderEntry {
  int slot;
  TBaseTSP* (*make)(TDeviceManager& manager);  // makes, starts and returns it (null: no memory)
  TBaseTSP* (*get)(const TDeviceManager& manager);
  std::unique_ptr<TBaseTSP> (*release)(TDeviceManager& manager);
};

template <class Provider, std::unique_ptr<Provider> TDeviceManager::*kOwner>
constexpr ProviderEntry Entry(int slot) {
  return {slot,
          [](TDeviceManager& manager) -> TBaseTSP* {
            std::unique_ptr<Provider>& owner = manager.*kOwner;
            owner.reset(new (std::nothrow) Provider());
            if (owner) owner->Init();
            return owner.get();
          },
          [](const TDeviceManager& manager) -> TBaseTSP* { return (manager.*kOwner).get(); },
          [](TDeviceManager& manager) -> std::unique_ptr<TBaseTSP> { return std::move(manager.*kOwner); }};
}

// The providers in the order they are made. Slot 2 stays empty: every walk
// stops there, before the plug-in provider.
constexpr ProviderEntry kProviders[] = {
    Entry<TBotTSP, &TDeviceManager::pBotTSP>(0),
    Entry<THidTSP, &TDeviceManager::pHidTSP>(1),
    Entry<TPluginTSP, &TDeviceManager::pPluginTSP>(3),
};

}  // namespace

// Each provider is made and started before the next one. A provider that
// cannot be allocated leaves its slot empty, which ends every walk there.
TDeviceManager::TDeviceManager() {
  for (const ProviderEntry& entry : kProviders) apTSP[entry.slot] = entry.make(*this);
}

// The walk destroys the providers it reaches in table order and stops at the
// empty slot 2. The plug-in provider beyond it is not destroyed: on Windows
// this runs in DLL_PROCESS_DETACH under the loader lock, where its Uninit
// must not FreeLibrary the TSP_ libraries. They stay loaded until the
// process ends.
TDeviceManager::~TDeviceManager() {
  for (int slot = 0; slot < kProviderSlots && apTSP[slot] != nullptr; ++slot) {
    for (const ProviderEntry& entry : kProviders)
      if (entry.get(*this) == apTSP[slot]) entry.release(*this).reset();
    apTSP[slot] = nullptr;
  }
  for (const ProviderEntry& entry : kProviders)
    if (std::unique_ptr<TBaseTSP> left = entry.release(*this)) KeepUntilProcessEnd(std::move(left));
}

int32_t TDeviceManager::EnumAllDevices(char* names, size_t capacity) {
  int32_t total = 0;
  size_t position = 0;
  std::array<char, kNameListScratchSize> scratch;
  for (int slot = 0; slot < kProviderSlots && apTSP[slot] != nullptr; ++slot) {
    scratch.fill('\0');
    char suffix[kSuffixSize] = {};
    const int32_t n = apTSP[slot]->EnumDevice(scratch.data(), scratch.size());
    WriteTypeSuffix(suffix, apTSP[slot]->nDeviceType);
    const size_t suffixLength = std::strlen(suffix);
    // Paths are read within the scratch area only, and the zero fill behind
    // the last one ends them, whatever count the provider gave. A name that
    // does not fit the caller's area is left out and not counted.
    size_t read = 0;
    for (int32_t i = 0; i < n && read < scratch.size(); ++i) {
      const size_t pathLength = strnlen(scratch.data() + read, scratch.size() - read);
      if (pathLength == 0 || read + pathLength == scratch.size()) break;
      const size_t nameSize = pathLength + suffixLength + 1;
      if (names != nullptr && position <= capacity && capacity - position >= nameSize) {
        std::memcpy(names + position, scratch.data() + read, pathLength);
        std::memcpy(names + position + pathLength, suffix, suffixLength + 1);
        position += nameSize;
        ++total;
      }
      read += pathLength + 1;
    }
  }
  return total;
}

TBaseTSP* TDeviceManager::FindProvider(int32_t type) const {
  for (int slot = 0; slot < kProviderSlots && apTSP[slot] != nullptr; ++slot)
    if (static_cast<uint32_t>(apTSP[slot]->nDeviceType) == static_cast<uint32_t>(type)) return apTSP[slot];
  return nullptr;
}

TDevice* TDeviceManager::OpenByName(const char* name) {
  if (name == nullptr) return nullptr;
  const size_t length = std::strlen(name);
  if (length <= 2 || length - 2 >= kDevicePathSize) return nullptr;
  TBaseTSP* provider = FindProvider(static_cast<int32_t>(TypeOfName(name, length)));
  if (provider == nullptr) return nullptr;

  char path[kDevicePathSize] = {};
  std::memcpy(path, name, length - 2);
  void* handle = provider->OpenDevice(path);
  if (handle == nullptr) return nullptr;

  std::unique_ptr<TDevice> device(new (std::nothrow) TDevice());
  if (device == nullptr) {
    provider->CloseDevice(handle);
    return nullptr;
  }
  device->hDevice = handle;
  device->pTSP = provider;
  std::memcpy(device->szName, path, length - 2);

  if (BeginTransaction(device.get(), kVerifyTimeout) == nullptr) {
    provider->CloseDevice(handle);
    return nullptr;
  }
  // The area DeriveSessionKey reads from.
  uint8_t info[kInfoAreaSize] = {};
  int32_t infoLength = static_cast<int32_t>(kInfoAreaSize);
  if (DBM_GetInfo(device.get(), kInfoBlockSelector, info, &infoLength) != 0) {
    EndTransaction(device.get());
    provider->CloseDevice(handle);
    return nullptr;
  }
  if (info[kProtectionByte] == kProtectionRequired) DeriveSessionKey(device.get(), info);
  EndTransaction(device.get());
  return device.release();
}

void TDeviceManager::Close(TDevice* device) {
  if (device == nullptr) return;
  // The lock gives back only the holds taken through this record (those of
  // a transaction still open on it) and closes its handle. Another record of
  // the token on this thread may hold the same mutex: its holds stay.
  device->pMutex.reset();
  device->pTSP->CloseDevice(device->hDevice);
  delete device;
}

TDevice* TDeviceManager::BeginTransaction(TDevice* device, uint32_t timeout) {
  return ::BeginTransaction(device, timeout);
}

uint32_t TDeviceManager::EndTransaction(TDevice* transaction) { return ::EndTransaction(transaction); }

int32_t TDeviceManager::SendCommand(TDevice* device, const char* command, char* reply, size_t replySize,
                                    uint32_t* status) {
  return ::SendCommand(device, command, reply, replySize, status);
}

int32_t DTM_EnumDevices(char* names, size_t capacity) { return DeviceManager().EnumAllDevices(names, capacity); }

TDevice* DTM_OpenDevice(const char* name) { return DeviceManager().OpenByName(name); }

void DTM_CloseDevice(TDevice* device) { DeviceManager().Close(device); }
