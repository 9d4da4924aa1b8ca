// channel_probe: one SELECT through the prefix's one token device, "ready" on
// stdout, then, after a line on stdin (the test has ended the server or the
// relay meanwhile), the same exchange again. Prints "device error N" when a
// report call fails with error N (status 0), "answered" when it does not
// (status 1); status 2 when the first exchange fails.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/wine/relay/token_devices.h"

extern "C" {
#include <hidsdi.h>
}

namespace {

// The error of the failing call, or 0 when the token answered.
DWORD Select(HANDLE device, ULONG length) {
  const std::vector<uint8_t> select = {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0x3F, 0x00};
  std::vector<uint8_t> report(length, 0);
  report[1] = 0x43;
  report[3] = static_cast<uint8_t>(select.size());
  for (size_t i = 0; i < select.size(); ++i) report[4 + i] = select[i];
  if (!HidD_SetFeature(device, report.data(), length)) return GetLastError();
  std::vector<uint8_t> reply(length, 0);
  if (!HidD_GetFeature(device, reply.data(), length)) return GetLastError();
  return reply[1] == 0x52 ? 0 : ERROR_INVALID_DATA;
}

}  // namespace

int main() {
  std::string path;
  for (const std::string& instance : sim::wine::TokenDevices())
    for (const std::string& found : sim::wine::HidInterfaces(instance)) path = found;
  HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    std::printf("no token device\n");
    return 2;
  }
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  HIDP_CAPS caps{};
  if (HidD_GetPreparsedData(device, &preparsed)) {
    HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
  }
  const DWORD first = Select(device, caps.FeatureReportByteLength);
  if (first != 0) {
    std::printf("the first exchange failed: error %lu\n", first);
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 2;
  const DWORD second = Select(device, caps.FeatureReportByteLength);
  CloseHandle(device);
  if (second == 0) {
    std::printf("answered\n");
    return 1;
  }
  std::printf("device error %lu\n", second);
  return 0;
}
