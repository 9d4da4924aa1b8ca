// The devices of the interface classes that the library looks at, listed by
// the host itself through the system's device-interface calls, in the order
// the library walks them: disks, CD-ROMs (the mass-storage provider), then
// HID devices. Each says whether the library's rule keeps it.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ListedDevice {
  std::string interfaceClass;  // "disk", "cdrom" or "hid"
  std::string path;
  // HID: the IDs of the attributes, as 0x1234; mass storage: the ven_ and
  // prod_ words of the path. None when unknown.
  std::optional<std::string> vendor;
  std::optional<std::string> product;
  bool kept = false;
  std::string rule;  // why it is kept or passed over
};

std::vector<ListedDevice> ListDevices();

// The paths of the devices of the list that the library examines, in its
// order.
std::vector<std::string> KeptPaths(const std::vector<ListedDevice>& devices);
