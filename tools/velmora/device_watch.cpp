#include "device_watch.h"

#include <algorithm>
#include <chrono>

#include "device_listing.h"
#include "devices_report.h"
#include "failure_report.h"
#include "json_text.h"
#include "stop_signal.h"

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);

bool Has(const std::vector<ListedDevice>& devices, const ListedDevice& device) {
  return std::any_of(devices.begin(), devices.end(), [&](const ListedDevice& d) {
    return d.path == device.path && d.interfaceClass == device.interfaceClass;
  });
}

void Tell(std::ostream& out, bool json, const char* event, const ListedDevice& device) {
  if (json)
    out << "{\"schema\": " << kJsonSchema << ", \"event\": " << JsonString(event) << ", \"device\": " << DeviceJson(device)
        << "}\n";
  else
    out << event << " " << DeviceLine(device) << "\n";
}

}  // namespace

void WatchDevices(std::ostream& out, bool json) {
  CatchStopSignals();
  std::vector<ListedDevice> known;
  const char* arrival = "present";
  while (StopSignal() == 0) {
    const std::vector<ListedDevice> now = ListDevices();
    for (const ListedDevice& device : known)
      if (!Has(now, device)) Tell(out, json, "removed", device);
    for (const ListedDevice& device : now)
      if (!Has(known, device)) Tell(out, json, arrival, device);
    if (!FlushOutput(out)) return;
    known = now;
    arrival = "arrived";
    SleepUnlessStopped(kPollInterval);
  }
}
