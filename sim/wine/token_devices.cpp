#include "sim/wine/token_devices.h"

#include <windows.h>
extern "C" {
#include <hidsdi.h>
}
#include <newdev.h>
#include <setupapi.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace wine_tokens {

namespace {

bool IsTokenInstance(const char* id) {
  const std::string prefix = std::string("ROOT\\") + kHidDeviceName + "\\";
  return _strnicmp(id, prefix.c_str(), prefix.size()) == 0;
}

std::string Failed(const char* what) { return std::string(what) + " failed: error " + std::to_string(GetLastError()); }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string HidSettingsId(const sim::tokend::DeviceInfo& d) {
  char text[128] = {};
  std::snprintf(text, sizeof text, "VELMORA\\VID_%04X&PID_%04X&REV_%04X&IN_%04X&OUT_%04X&FEAT_%04X&ID_%04X", d.vendorId,
                d.productId, d.versionNumber, d.inputReportLength, d.outputReportLength, d.featureReportLength, d.id);
  return text;
}

std::string AddTokenDevice(const std::string& inf, const std::string& hardwareId, const std::string& settingsId,
                           std::string& error, const char* deviceName) {
  char fullInf[MAX_PATH] = {};
  if (GetFullPathNameA(inf.c_str(), MAX_PATH, fullInf, nullptr) == 0) {
    error = Failed("GetFullPathNameA");
    return "";
  }
  GUID classGuid{};
  char className[64] = {};
  if (!SetupDiGetINFClassA(fullInf, &classGuid, className, sizeof className, nullptr)) {
    error = Failed("SetupDiGetINFClassA");
    return "";
  }
  HDEVINFO set = SetupDiCreateDeviceInfoList(&classGuid, nullptr);
  if (set == INVALID_HANDLE_VALUE) {
    error = Failed("SetupDiCreateDeviceInfoList");
    return "";
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  const std::string ids = hardwareId + '\0' + settingsId + '\0' + '\0';
  std::string instance;
  if (!SetupDiCreateDeviceInfoA(set, deviceName, &classGuid, nullptr, nullptr, DICD_GENERATE_ID, &device)) {
    error = Failed("SetupDiCreateDeviceInfoA");
  } else if (!SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID,
                                                reinterpret_cast<const BYTE*>(ids.data()),
                                                static_cast<DWORD>(ids.size()))) {
    error = Failed("SetupDiSetDeviceRegistryPropertyA");
  } else if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device)) {
    error = Failed("SetupDiCallClassInstaller(DIF_REGISTERDEVICE)");
  } else {
    char id[256] = {};
    BOOL reboot = FALSE;
    if (!SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr)) {
      error = Failed("SetupDiGetDeviceInstanceIdA");
    } else if (!UpdateDriverForPlugAndPlayDevicesA(nullptr, hardwareId.c_str(), fullInf, INSTALLFLAG_FORCE, &reboot)) {
      error = Failed("UpdateDriverForPlugAndPlayDevicesA");
    } else {
      instance = id;
    }
    if (instance.empty()) SetupDiCallClassInstaller(DIF_REMOVE, set, &device);
  }
  SetupDiDestroyDeviceInfoList(set);
  return instance;
}

bool RemoveTokenDevice(const std::string& instance, std::string& error) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) {
    error = Failed("SetupDiCreateDeviceInfoList");
    return false;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  bool ok = false;
  if (!SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &device)) {
    error = Failed("SetupDiOpenDeviceInfoA");
  } else if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) {
    error = Failed("SetupDiCallClassInstaller(DIF_REMOVE)");
  } else {
    ok = true;
  }
  SetupDiDestroyDeviceInfoList(set);
  return ok;
}

std::vector<std::string> TokenDevices() {
  std::vector<std::string> found;
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "ROOT", nullptr, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return found;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    char id[256] = {};
    if (SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr) && IsTokenInstance(id))
      found.emplace_back(id);
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

// The class driver names its device after ours: ROOT\X\n presents hid#x#n.
std::vector<std::string> HidInterfaces(const std::string& instance) {
  std::vector<std::string> paths;
  const size_t slash = instance.find('\\');
  if (slash == std::string::npos) return paths;
  std::string key = "hid#" + Lower(instance.substr(slash + 1)) + "#";
  for (char& c : key)
    if (c == '\\') c = '#';
  GUID hid{};
  HidD_GetHidGuid(&hid);
  HDEVINFO set = SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data); ++i) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::unique_ptr<char[]> area(new char[size]());
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(area.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr) &&
        Lower(detail->DevicePath).find(key) != std::string::npos)
      paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

}  // namespace wine_tokens
