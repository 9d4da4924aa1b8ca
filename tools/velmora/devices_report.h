// The report of velmora devices, in words and in JSON. examinations holds
// one entry per kept device in the library's order (empty without
// --examine); answer is CheckKeyExist's, or -1 without --examine.
#pragma once

#include <ostream>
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
