// The root-enumerated devices of the simulated tokens in the running Windows
// system: added from the drivers' .inf, removed as a token is unplugged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/server/protocol.h"

namespace wine_tokens {

// The hardware ID that velmora_hid.inf names; the driver reads a device's
// settings from its second hardware ID.
inline constexpr char kHidHardwareId[] = "root\\velmora_hid";
inline constexpr char kHidInf[] = "velmora_hid.inf";
// The device name: instances ROOT\NAME\nnnn.
inline constexpr char kHidDeviceName[] = "VelmoraToken";

// The settings ID of the device that presents the server's HID device.
std::string HidSettingsId(const sim::tokend::DeviceInfo& device);

// Adds a device served by the driver of inf (a full or relative path; the
// driver file lies beside it) and returns its instance ID, or "" with error.
std::string AddTokenDevice(const std::string& inf, const std::string& hardwareId, const std::string& settingsId,
                           std::string& error, const char* deviceName = kHidDeviceName);
bool RemoveTokenDevice(const std::string& instance, std::string& error);
// The instance IDs of all simulated token devices, present or not.
std::vector<std::string> TokenDevices();

// The HID interface paths that the device of instance presents now.
std::vector<std::string> HidInterfaces(const std::string& instance);

}  // namespace wine_tokens
