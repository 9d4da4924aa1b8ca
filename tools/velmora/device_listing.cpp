#include "device_listing.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <memory>

#include "velmora/provisioned.h"
#include "win32/hid.h"
#include "win32/kernel32.h"
#include "win32/setupapi.h"

namespace {

using velmora::provisioned::kTokenPathVendorWord;
using velmora::provisioned::kTokenVendorId;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFFu);
  return text;
}

// The text behind key ("ven_") up to the next '&' or '#'.
std::optional<std::string> PathField(const std::string& path, const std::string& key) {
  const std::string lower = Lower(path);
  const size_t start = lower.find(key);
  if (start == std::string::npos) return std::nullopt;
  const size_t from = start + key.size();
  return path.substr(from, path.find_first_of("&#", from) - from);
}

std::vector<std::string> InterfacePaths(const GUID& interfaceClass) {
  std::vector<std::string> paths;
  HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &data)) break;
    DWORD required = 0;
    // This call passes no buffer and is expected to fail; it is made for required, which stays 0
    // if no size is given, and the next line then skips the interface.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::unique_ptr<char[]> buffer(new char[required + 1]());
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
    // cbSize is the size of the fixed structure, not of the buffer; the system checks it before it
    // fills in the path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) continue;
    paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

ListedDevice MassStorage(const char* interfaceClass, const std::string& path) {
  ListedDevice device;
  device.interfaceClass = interfaceClass;
  device.path = path;
  device.vendor = PathField(path, "ven_");
  device.product = PathField(path, "prod_");
  // The provider copies a path into a MAX_PATH area: a longer one it skips.
  if (path.size() >= MAX_PATH) {
    device.rule = "passed over: its path is longer than " + std::to_string(MAX_PATH - 1) + " characters";
    return device;
  }
  device.kept = Lower(path).find(Lower(kTokenPathVendorWord)) != std::string::npos;
  device.rule = std::string(device.kept ? "kept: its path carries the vendor word \"" : "passed over: its path lacks the vendor word \"") +
                kTokenPathVendorWord + "\"";
  return device;
}

ListedDevice Hid(const std::string& path) {
  ListedDevice device;
  device.interfaceClass = "hid";
  device.path = path;
  // Sharing both ways lets the open succeed beside other programs that share too. A device that
  // still refuses is listed as passed over, with vendor and product left empty.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  const bool read = file != INVALID_HANDLE_VALUE && HidD_GetAttributes(file, &attributes);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!read) {
    device.rule = "passed over: its attributes cannot be read";
    return device;
  }
  device.vendor = Hex4(attributes.VendorID);
  device.product = Hex4(attributes.ProductID);
  device.kept = attributes.VendorID == kTokenVendorId;
  device.rule = device.kept ? "kept: the family's vendor ID"
                            : "passed over: the vendor ID is not the family's (" + Hex4(kTokenVendorId) + ")";
  return device;
}

}  // namespace

std::vector<ListedDevice> ListDevices() {
  std::vector<ListedDevice> devices;
  for (const std::string& path : InterfacePaths(GUID_DEVINTERFACE_DISK)) devices.push_back(MassStorage("disk", path));
  for (const std::string& path : InterfacePaths(GUID_DEVINTERFACE_CDROM)) devices.push_back(MassStorage("cdrom", path));
  for (const std::string& path : InterfacePaths(GUID_DEVINTERFACE_HID)) devices.push_back(Hid(path));
  return devices;
}

std::vector<std::string> KeptPaths(const std::vector<ListedDevice>& devices) {
  std::vector<std::string> paths;
  for (const ListedDevice& device : devices)
    if (device.kept) paths.push_back(device.path);
  return paths;
}
