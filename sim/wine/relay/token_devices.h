// The root-enumerated devices of the simulated tokens in the running Windows
// system: added from the drivers' .inf, removed as a token is unplugged.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/server/protocol.h"

namespace sim::wine {

// The hardware ID that velmora_hid.inf names; the driver reads a device's
// settings from its second hardware ID.
inline constexpr char kHidHardwareId[] = "root\\velmora_hid";
inline constexpr char kHidInf[] = "velmora_hid.inf";
// The device name: instances ROOT\NAME\nnnn.
inline constexpr char kHidDeviceName[] = "VelmoraToken";

// The settings ID of the device that presents the server's HID device.
std::string HidSettingsId(const sim::tokend::DeviceInfo& device);

// A mass-storage token of the token server, served by velmora_bot.sys (from
// velmora_bot.inf). Its device name carries the vendor and product strings,
// "CdRom&Ven_Tovalex&Prod_Token": instances ROOT\NAME\nnnn present the
// interface path \\?\root#name#nnnn#{class}, with the vendor word the
// library looks for.
inline constexpr char kBotHardwareId[] = "root\\velmora_bot";
inline constexpr char kBotInf[] = "velmora_bot.inf";

struct BotTokenSettings {
  uint16_t device = 0;  // the server's device id
  bool disk = false;    // the disk interface, else the CD-ROM interface
  std::string vendor = "Tovalex";
  std::string product = "Token";
};

// The settings of a device of the server's list: its id, class (disk or
// CD-ROM) and path, whose "ven_" and "prod_" fields (up to '&' or '#', as in
// "\\?\usbstor#cdrom&ven_tovalex&prod_token&rev_1.00#0001#{...}") give the
// vendor and product; a field that is missing stays empty.
BotTokenSettings BotSettingsForServerDevice(uint16_t device, bool disk, const std::string& path);
std::string BotSettingsId(const BotTokenSettings& settings);
std::string BotDeviceName(const BotTokenSettings& settings);
// Adds the device and returns its instance ID, or "" with error (also for a
// vendor or product other than letters, digits, '_', '-' and '.').
std::string AddBotTokenDevice(const std::string& inf, const BotTokenSettings& settings, std::string& error);

// As AddBotTokenDevice, without installing the driver (InstallTokenDriver).
std::string RegisterBotTokenDevice(const std::string& inf, const BotTokenSettings& settings, std::string& error);

// Adds a device served by the driver of inf (a full or relative path; the
// driver file lies beside it) and returns its instance ID, or "" with error.
std::string AddTokenDevice(const std::string& inf, const std::string& hardwareId, const std::string& settingsId,
                           std::string& error, const char* deviceName = kHidDeviceName);
// The two steps of AddTokenDevice: the devices are registered, then the
// driver is installed on them at once. Each install through the class
// installer has the running driver look for new root devices, and each look
// walks every device of the system; so the class installer installs the last
// device only, the others name the driver's service (the .inf's name), and
// the one look takes them all. A driver host then adds the devices one at a
// time, and the HID class driver walks every registered HID interface for
// each: a batch of at least kSpreadBatch devices is spread over up to hosts
// services of the same driver (service and longer names) that are not running
// yet, each started once in a driver host of its own.
inline constexpr size_t kSpreadBatch = 16;
std::string RegisterTokenDevice(const std::string& inf, const std::string& hardwareId, const std::string& settingsId,
                                std::string& error, const char* deviceName = kHidDeviceName);
bool InstallTokenDriver(const std::string& inf, const std::vector<std::string>& instances, std::string& error,
                        size_t hosts = 1);
bool RemoveTokenDevice(const std::string& instance, std::string& error);
// The instance IDs of all simulated token devices, present or not.
std::vector<std::string> TokenDevices();

// The present interface paths of the class whose lower-case form holds key
// (every one for an empty key), in the order SetupDi lists them.
std::vector<std::string> InterfacePaths(const GUID& interfaceClass, const std::string& key = "");
// The HID interface paths that the device of instance presents now.
std::vector<std::string> HidInterfaces(const std::string& instance);
// The disk and CD-ROM interface paths that the device of instance presents now.
std::vector<std::string> BotInterfaces(const std::string& instance);
// Every present HID, disk and CD-ROM interface path, in lower case: one
// listing that serves the question below for many devices.
std::vector<std::string> TokenInterfacePaths();
// Whether the device of instance (a HID token's, else a mass-storage one's)
// presents an interface among paths.
bool PresentsInterface(const std::string& instance, bool hid, const std::vector<std::string>& paths);

}  // namespace sim::wine
