// TPluginTSP: the transport provider that hands devices to TSP_*.dll plug-in
// libraries found beside the host executable. It lists the plug-ins' device
// paths with the plug-in's type appended, opens a name through the plug-in
// whose type it carries, and forwards exchanges and closing to that plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "middleware/DTM/tsp_base.h"
#include "velmora/tsp_plugin.h"
#include "win32/types.h"

inline constexpr int32_t kPluginProviderType = 128;
inline constexpr size_t kPluginPathSize = 260;   // a plug-in's path with its NUL
inline constexpr size_t kPluginListSize = 2600;  // every found path with its NUL
inline constexpr char kPluginPattern[] = "TSP_*.dll";
// SendData's result when a plug-in claims more reply bytes than it can have
// written (its area, or the caller's).
inline constexpr int32_t kPluginReplyTooLong = -1;

// One plug-in file. nType 0 means disabled: not loaded, no TSP_GetDeviceType,
// type 0, or a type an earlier entry has.
class TPluginEntry {
 public:
  TPluginEntry() = default;
  // Releases the library when it was loaded.
  virtual ~TPluginEntry();
  TPluginEntry(const TPluginEntry&) = delete;
  TPluginEntry& operator=(const TPluginEntry&) = delete;

  // Loads the library at szPath (unless hModule is set), looks the exports
  // up and takes nType from TSP_GetDeviceType.
  void Load();

  int32_t nType = 0;
  char szPath[kPluginPathSize] = {};
  HMODULE hModule = nullptr;
  TspEnumDevicesFn pfnEnumDevices = nullptr;
  TspOpenDeviceFn pfnOpenDevice = nullptr;
  TspSendDataFn pfnSendData = nullptr;
  TspCloseDeviceFn pfnCloseDevice = nullptr;
  TspGetDeviceTypeFn pfnGetDeviceType = nullptr;
};

// The record behind a device handle of this provider.
struct TPluginDevice {
  uint32_t hTspDevice = 0;         // what the plug-in's TSP_OpenDevice returned
  TPluginEntry* pEntry = nullptr;  // the plug-in that serves the device; not owned
};

class TPluginTSP : public TBaseTSP {
 public:
  TPluginTSP();
  ~TPluginTSP() override;
  TPluginTSP(const TPluginTSP&) = delete;
  TPluginTSP& operator=(const TPluginTSP&) = delete;

  // Loads every TSP_*.dll beside the host executable; true when one was found.
  bool Init() override;
  // Releases the libraries. Devices still open must not be used afterwards.
  void Uninit() override;
  int32_t EnumDevice(char* names, size_t capacity) override;
  // name: a listed device path followed by two characters read as the type.
  void* OpenDevice(const char* name) override;
  void CloseDevice(void* handle) override;
  int32_t SendData(void* handle, const uint8_t* data, uint32_t length, uint8_t* reply,
                   uint32_t replyCapacity) override;

  uint32_t nEntryCount = 0;
  std::unique_ptr<TPluginEntry[]> pEntries;
};
