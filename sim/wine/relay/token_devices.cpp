#include "sim/wine/relay/token_devices.h"

#include <windows.h>
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace sim::wine {

namespace {

// The mass-storage devices' names begin with their class.
bool IsTokenInstance(const char* id) {
  for (const std::string& name :
       {std::string(kHidDeviceName) + "\\", std::string("CdRom&Ven_"), std::string("Disk&Ven_")}) {
    const std::string prefix = "ROOT\\" + name;
    if (_strnicmp(id, prefix.c_str(), prefix.size()) == 0) return true;
  }
  return false;
}

constexpr GUID kDiskInterface = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
constexpr GUID kCdromInterface = {0x53f56308, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

bool IsNameWord(const std::string& word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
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

namespace {

std::string PathField(const std::string& path, const std::string& key) {
  const size_t at = Lower(path).find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return path.substr(from, path.find_first_of("&#", from) - from);
}

}  // namespace

BotTokenSettings BotSettingsForServerDevice(uint16_t device, bool disk, const std::string& path) {
  BotTokenSettings settings;
  settings.device = device;
  settings.disk = disk;
  settings.vendor = PathField(path, "&ven_");
  settings.product = PathField(path, "&prod_");
  return settings;
}

std::string BotSettingsId(const BotTokenSettings& s) {
  char text[64] = {};
  std::snprintf(text, sizeof text, "VELMORA\\BOT&%s&DEVICE_%04X", s.disk ? "DISK" : "CDROM", s.device);
  return text;
}

std::string BotDeviceName(const BotTokenSettings& s) {
  return std::string(s.disk ? "Disk" : "CdRom") + "&Ven_" + s.vendor + "&Prod_" + s.product;
}

namespace {

bool IsBotNameWords(const BotTokenSettings& settings, std::string& error) {
  if (IsNameWord(settings.vendor) && IsNameWord(settings.product)) return true;
  error = "vendor and product must be letters, digits, '_', '-' or '.'";
  return false;
}

bool FullInfPath(const std::string& inf, char (&full)[MAX_PATH], std::string& error) {
  if (GetFullPathNameA(inf.c_str(), MAX_PATH, full, nullptr) != 0) return true;
  error = Failed("GetFullPathNameA");
  return false;
}

}  // namespace

std::string AddBotTokenDevice(const std::string& inf, const BotTokenSettings& settings, std::string& error) {
  if (!IsBotNameWords(settings, error)) return "";
  return AddTokenDevice(inf, kBotHardwareId, BotSettingsId(settings), error, BotDeviceName(settings).c_str());
}

std::string RegisterBotTokenDevice(const std::string& inf, const BotTokenSettings& settings, std::string& error) {
  if (!IsBotNameWords(settings, error)) return "";
  return RegisterTokenDevice(inf, kBotHardwareId, BotSettingsId(settings), error, BotDeviceName(settings).c_str());
}

std::string AddTokenDevice(const std::string& inf, const std::string& hardwareId, const std::string& settingsId,
                           std::string& error, const char* deviceName) {
  const std::string instance = RegisterTokenDevice(inf, hardwareId, settingsId, error, deviceName);
  if (instance.empty() || InstallTokenDriver(inf, {instance}, error)) return instance;
  std::string ignored;
  RemoveTokenDevice(instance, ignored);
  return "";
}

std::string RegisterTokenDevice(const std::string& inf, const std::string& hardwareId, const std::string& settingsId,
                                std::string& error, const char* deviceName) {
  char fullInf[MAX_PATH] = {};
  if (!FullInfPath(inf, fullInf, error)) return "";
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
    if (SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr))
      instance = id;
    else
      error = Failed("SetupDiGetDeviceInstanceIdA");
    if (instance.empty()) SetupDiCallClassInstaller(DIF_REMOVE, set, &device);
  }
  SetupDiDestroyDeviceInfoList(set);
  return instance;
}

namespace {

// The driver's service bears the name of its .inf file.
std::string ServiceOf(const std::string& inf) {
  const size_t from = inf.find_last_of("\\/") + 1;
  return inf.substr(from, inf.rfind('.') - from);
}

// Runs fn on the registered device of instance.
template <typename Fn>
bool OnDevice(const std::string& instance, std::string& error, Fn fn) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) {
    error = Failed("SetupDiCreateDeviceInfoList");
    return false;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  bool ok = false;
  if (!SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &device))
    error = Failed("SetupDiOpenDeviceInfoA");
  else
    ok = fn(set, device);
  SetupDiDestroyDeviceInfoList(set);
  return ok;
}

// The class installer's install of the driver of inf alone on the device.
bool InstallFrom(const char* fullInf, HDEVINFO set, SP_DEVINFO_DATA& device, std::string& error) {
  SP_DEVINSTALL_PARAMS_A params{};
  params.cbSize = sizeof params;
  if (!SetupDiGetDeviceInstallParamsA(set, &device, &params)) {
    error = Failed("SetupDiGetDeviceInstallParamsA");
    return false;
  }
  params.Flags |= DI_ENUMSINGLEINF;
  lstrcpynA(params.DriverPath, fullInf, MAX_PATH);
  if (!SetupDiSetDeviceInstallParamsA(set, &device, &params)) {
    error = Failed("SetupDiSetDeviceInstallParamsA");
  } else if (!SetupDiBuildDriverInfoList(set, &device, SPDIT_COMPATDRIVER)) {
    error = Failed("SetupDiBuildDriverInfoList");
  } else if (!SetupDiCallClassInstaller(DIF_SELECTBESTCOMPATDRV, set, &device)) {
    error = Failed("SetupDiCallClassInstaller(DIF_SELECTBESTCOMPATDRV)");
  } else if (!SetupDiCallClassInstaller(DIF_INSTALLDEVICE, set, &device)) {
    error = Failed("SetupDiCallClassInstaller(DIF_INSTALLDEVICE)");
  } else {
    return true;
  }
  return false;
}

}  // namespace

namespace {

constexpr size_t kHostNameStep = 8;

bool NameService(const std::string& instance, const std::string& service, std::string& error) {
  return OnDevice(instance, error, [&](HDEVINFO set, SP_DEVINFO_DATA& device) {
    if (SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_SERVICE, reinterpret_cast<const BYTE*>(service.c_str()),
                                          static_cast<DWORD>(service.size() + 1)))
      return true;
    error = Failed("SetupDiSetDeviceRegistryPropertyA(SPDRP_SERVICE)");
    return false;
  });
}

// The name of the service for host 2, 3, ...: service_22222222,
// service_3333333333333333, ... Wine's class driver names a HID device after
// the addresses of its driver object and parent device, and hosts whose
// driver names are as long put them at the same addresses: a second host's
// first device then takes a name in use and never comes up. Names that
// differ by 8 characters or more keep the hosts' objects apart.
std::string HostService(const std::string& service, size_t host) {
  return service + "_" + std::string(kHostNameStep * (host - 1), static_cast<char>('0' + host));
}

// The services beyond the .inf's own that may take new devices (hosts 2 up
// to hosts), made when missing (the driver file the .inf installs), and not
// running yet.
std::vector<std::string> IdleExtraServices(const std::string& service, size_t hosts) {
  std::vector<std::string> idle;
  char system[MAX_PATH] = {};
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr || GetSystemDirectoryA(system, MAX_PATH) == 0) return idle;
  const std::string binary = std::string(system) + "\\drivers\\" + service + ".sys";
  for (size_t host = 2; host <= hosts; ++host) {
    const std::string name = HostService(service, host);
    const DWORD access = SERVICE_QUERY_STATUS | SERVICE_START;
    SC_HANDLE extra = OpenServiceA(manager, name.c_str(), access);
    if (extra == nullptr)
      extra = CreateServiceA(manager, name.c_str(), name.c_str(), access, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                             SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    SERVICE_STATUS status{};
    if (extra != nullptr && QueryServiceStatus(extra, &status) && status.dwCurrentState == SERVICE_STOPPED)
      idle.push_back(name);
    if (extra != nullptr) CloseServiceHandle(extra);
  }
  CloseServiceHandle(manager);
  return idle;
}

bool StartDriverService(const std::string& name, std::string& error) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, name.c_str(), SERVICE_START) : nullptr;
  const bool started = service != nullptr && StartServiceA(service, 0, nullptr);
  if (!started) error = Failed(("StartServiceA(" + name + ")").c_str());
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  return started;
}

}  // namespace

bool InstallTokenDriver(const std::string& inf, const std::vector<std::string>& instances, std::string& error,
                        size_t hosts) {
  char fullInf[MAX_PATH] = {};
  if (instances.empty() || !FullInfPath(inf, fullInf, error)) return instances.empty();
  const std::string service = ServiceOf(fullInf);
  std::vector<std::string> services = {service};
  if (instances.size() >= kSpreadBatch)
    for (std::string& extra : IdleExtraServices(service, hosts)) services.push_back(std::move(extra));
  // The last device goes to the .inf's own service through the class installer.
  for (size_t i = 0; i + 1 < instances.size(); ++i)
    if (!NameService(instances[i], services[(i + 1) % services.size()], error)) return false;
  const bool installed = OnDevice(instances.back(), error, [&](HDEVINFO set, SP_DEVINFO_DATA& device) {
    return InstallFrom(fullInf, set, device, error);
  });
  if (!installed) return false;
  for (size_t host = 1; host < services.size(); ++host)
    if (!StartDriverService(services[host], error)) return false;
  return true;
}

bool RemoveTokenDevice(const std::string& instance, std::string& error) {
  return OnDevice(instance, error, [&](HDEVINFO set, SP_DEVINFO_DATA& device) {
    if (SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) return true;
    error = Failed("SetupDiCallClassInstaller(DIF_REMOVE)");
    return false;
  });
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

std::vector<std::string> InterfacePaths(const GUID& interfaceClass, const std::string& key) {
  std::vector<std::string> paths;
  HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, i, &data); ++i) {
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

namespace {

// ROOT\X\n as it appears in a path: "x#n#".
std::string PathKey(const std::string& instance, const std::string& before) {
  std::string key = before + Lower(instance) + "#";
  for (char& c : key)
    if (c == '\\') c = '#';
  return key;
}

}  // namespace

namespace {

GUID HidClass() {
  GUID hid{};
  HidD_GetHidGuid(&hid);
  return hid;
}

// The key of the interface paths that the device of instance presents; empty
// for an instance ID without a device name.
std::string InterfaceKey(const std::string& instance, bool hid) {
  // The class driver names its device after ours: ROOT\X\n presents hid#x#n;
  // our own device's interfaces: ROOT\X\n presents root#x#n.
  if (!hid) return PathKey(instance, "");
  const size_t slash = instance.find('\\');
  return slash == std::string::npos ? "" : PathKey(instance.substr(slash + 1), "hid#");
}

}  // namespace

std::vector<std::string> HidInterfaces(const std::string& instance) {
  const std::string key = InterfaceKey(instance, true);
  return key.empty() ? std::vector<std::string>{} : InterfacePaths(HidClass(), key);
}

std::vector<std::string> BotInterfaces(const std::string& instance) {
  const std::string key = InterfaceKey(instance, false);
  std::vector<std::string> paths = InterfacePaths(kDiskInterface, key);
  for (std::string& path : InterfacePaths(kCdromInterface, key)) paths.push_back(std::move(path));
  return paths;
}

std::vector<std::string> TokenInterfacePaths() {
  std::vector<std::string> paths;
  for (const GUID& interfaceClass : {HidClass(), kDiskInterface, kCdromInterface})
    for (std::string& path : InterfacePaths(interfaceClass)) paths.push_back(Lower(path));
  return paths;
}

bool PresentsInterface(const std::string& instance, bool hid, const std::vector<std::string>& paths) {
  const std::string key = InterfaceKey(instance, hid);
  return !key.empty() && std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
    return path.find(key) != std::string::npos;
  });
}

}  // namespace sim::wine
