// The report of velmora devices, in words and in JSON. examinations holds
// one entry per kept device in the library's order (empty without
// --examine); answer is CheckKeyExist's, or -1 without --examine.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "device_examination.h"
#include "device_listing.h"

struct DevicesReport {
  std::vector<ListedDevice> devices;
  std::vector<DeviceExamination> examinations;
  int answer = -1;
};

// utf8: show the GBK texts as UTF-8 (a terminal).
void PrintDevicesText(std::ostream& out, const DevicesReport& report, bool utf8);
void PrintDevicesJson(std::ostream& out, const DevicesReport& report);

// One device as a JSON object, its examination null.
std::string DeviceJson(const ListedDevice& device);
// "hid PATH (vendor 0x1234, product 0x0001): kept: ..." for a line of its own.
std::string DeviceLine(const ListedDevice& device);
