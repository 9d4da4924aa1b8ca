#include "middleware/DTM/providers/plugin_tsp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "middleware/DTM/providers/plugin_files.h"
#include "win32/kernel32.h"

namespace {

template <class Function>
Function LookUpExport(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

TPluginEntry::~TPluginEntry() {
  if (hModule != nullptr) FreeLibrary(hModule);
}

void TPluginEntry::Load() {
  pfnEnumDevices = nullptr;
  pfnOpenDevice = nullptr;
  pfnSendData = nullptr;
  pfnCloseDevice = nullptr;
  pfnGetDeviceType = nullptr;
  if (hModule == nullptr) hModule = LoadLibraryA(szPath);
  if (hModule == nullptr) return;
  pfnEnumDevices = LookUpExport<TspEnumDevicesFn>(hModule, "TSP_EnumDevices");
  pfnOpenDevice = LookUpExport<TspOpenDeviceFn>(hModule, "TSP_OpenDevice");
  pfnSendData = LookUpExport<TspSendDataFn>(hModule, "TSP_SendData");
  pfnCloseDevice = LookUpExport<TspCloseDeviceFn>(hModule, "TSP_CloseDevice");
  pfnGetDeviceType = LookUpExport<TspGetDeviceTypeFn>(hModule, "TSP_GetDeviceType");
  if (pfnGetDeviceType != nullptr) nType = pfnGetDeviceType();
}

TPluginTSP::TPluginTSP() { nDeviceType = kPluginProviderType; }

TPluginTSP::~TPluginTSP() { Uninit(); }

bool TPluginTSP::Init() {
  Uninit();
  char folder[kPluginPathSize] = {};
  GetModuleFolder(nullptr, folder, sizeof folder);
  char list[kPluginListSize] = {};
  const uint32_t count = FindPluginFiles(folder, kPluginPattern, list, sizeof list);
  if (count == 0) return false;
  std::unique_ptr<TPluginEntry[]> entries(new (std::nothrow) TPluginEntry[count]);
  if (entries == nullptr) return false;
  const char* path = list;
  for (uint32_t i = 0; i < count; ++i) {
    TPluginEntry& entry = entries[i];
    const size_t length = std::strlen(path);  // every listed path is whole and shorter than szPath
    std::memcpy(entry.szPath, path, std::min(length, sizeof entry.szPath - 1));
    path += length + 1;
    entry.Load();
    for (uint32_t earlier = 0; earlier < i; ++earlier) {
      if (entries[earlier].nType == entry.nType) {
        entry.nType = 0;
        break;
      }
    }
  }
  pEntries = std::move(entries);
  nEntryCount = count;
  return true;
}

void TPluginTSP::Uninit() {
  nEntryCount = 0;
  pEntries.reset();
}

// A plug-in's list is read within its area: one zero byte past the end stays
// zero whatever the plug-in wrote, a path whose terminator is that byte is no
// path, and the list ends at the first empty string (the zero filling), so a
// count larger than the strings written adds nothing. Names go into the
// caller's area while they fit whole; at the first that does not, listing
// stops, so the result is the leading part of the full list and the count is
// what was written.
int32_t TPluginTSP::EnumDevice(char* names, size_t capacity) {
  if (names == nullptr) return 0;
  int32_t total = 0;
  size_t position = 0;
  for (uint32_t i = 0; i < nEntryCount; ++i) {
    const TPluginEntry& entry = pEntries[i];
    if (entry.nType == 0 || entry.pfnEnumDevices == nullptr) continue;
    char suffix[16] = {};
    const size_t suffixLength = static_cast<size_t>(std::snprintf(suffix, sizeof suffix, "%02d", entry.nType));
    char area[TSP_NAME_AREA_SIZE + 1] = {};
    const int32_t count = entry.pfnEnumDevices(area);
    area[TSP_NAME_AREA_SIZE] = '\0';
    size_t offset = 0;
    for (int32_t n = 0; n < count; ++n) {
      const size_t length = std::strlen(area + offset);
      if (length == 0 || offset + length >= TSP_NAME_AREA_SIZE) break;
      const size_t needed = length + suffixLength + 1;
      if (needed > capacity - position) return total;
      std::memcpy(names + position, area + offset, length);
      std::memcpy(names + position + length, suffix, suffixLength + 1);
      position += needed;
      offset += length + 1;
      ++total;
    }
  }
  return total;
}

void* TPluginTSP::OpenDevice(const char* name) {
  if (name == nullptr) return nullptr;
  const size_t length = std::strlen(name);
  if (length <= 2 || length - 2 >= kPluginPathSize) return nullptr;
  // The last two characters: blanks skipped, a sign allowed, no digit reads 0.
  const long type = std::strtol(name + length - 2, nullptr, 10);
  TPluginEntry* entry = nullptr;
  for (uint32_t i = 0; i < nEntryCount && entry == nullptr; ++i)
    if (pEntries[i].nType != 0 && pEntries[i].nType == type) entry = &pEntries[i];
  if (entry == nullptr) return nullptr;

  auto* device = new (std::nothrow) TPluginDevice;
  if (device == nullptr) return nullptr;
  char path[kPluginPathSize] = {};
  std::memcpy(path, name, length - 2);
  device->pEntry = entry;
  // A handle of 0 is the plug-in's to give: it may be a device of its own
  // numbering, and a plug-in without TSP_OpenDevice serves its devices
  // through 0. The record is made either way.
  device->hTspDevice = entry->pfnOpenDevice != nullptr ? entry->pfnOpenDevice(path) : 0;
  return device;
}

void TPluginTSP::CloseDevice(void* handle) {
  if (handle == nullptr) return;
  auto* device = static_cast<TPluginDevice*>(handle);
  if (device->pEntry->pfnCloseDevice != nullptr) device->pEntry->pfnCloseDevice(device->hTspDevice);
  delete device;
}

// The plug-in writes into an area of its own of the size it is promised; a
// result larger than that area or than the caller's is a failure, so no
// caller reads bytes that were never written.
int32_t TPluginTSP::SendData(void* handle, const uint8_t* data, uint32_t length, uint8_t* reply,
                             uint32_t replyCapacity) {
  if (handle == nullptr) return -1;
  const auto* device = static_cast<const TPluginDevice*>(handle);
  if (device->pEntry->pfnSendData == nullptr) return 0;
  if (length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return -1;
  uint8_t response[TSP_RESPONSE_SIZE] = {};
  const int32_t n = device->pEntry->pfnSendData(device->hTspDevice, data, static_cast<int32_t>(length), response);
  if (n < 0) return n;
  const uint32_t room = reply == nullptr ? 0 : std::min<uint32_t>(replyCapacity, TSP_RESPONSE_SIZE);
  if (static_cast<uint32_t>(n) > room) return kPluginReplyTooLong;
  if (n > 0) std::memcpy(reply, response, static_cast<size_t>(n));
  return n;
}
