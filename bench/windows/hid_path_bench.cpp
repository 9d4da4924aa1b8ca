// The real Velmora.dll's path to a simulated HID token under Wine, in a
// prefix that runs a world of one feature-report token (scripts/bench-wine.sh
// starts it): one APDU as the library sends it (HidD_SetFeature of a SELECT
// frame, HidD_GetFeature of its reply, through velmora_hid.sys, the relay and
// the token server), and a one-token CheckKeyExist with the DLL loaded.
// Beside them, without budgets, what Wine alone costs of each: a
// HidD_GetAttributes, which goes only to the driver host and back, and the
// listing of the HID interfaces that a check begins with. Each figure is the
// median of 5 rounds; status 1 when a budgeted one is over its budget.
#include <windows.h>
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "velmora/velmora.h"

namespace {

constexpr int kRounds = 5;
constexpr int kApdusPerRound = 100;
constexpr int kChecksPerRound = 20;
constexpr int kListingsPerRound = 20;
constexpr double kApduBudgetMs = 0.5;
constexpr double kCheckBudgetMs = 5.0;

// The path of the first token device among the prefix's HID interfaces
// (empty when there is none), through the calls that the library lists them
// with.
std::string TokenPath() {
  GUID hid{};
  HidD_GetHidGuid(&hid);
  HDEVINFO set = SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return "";
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  std::string found;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data); ++i) {
    char area[1024] = {};
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(area);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof area, nullptr, nullptr) && found.empty() &&
        std::string(detail->DevicePath).find("velmoratoken") != std::string::npos)
      found = detail->DevicePath;
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

double Now() {
  LARGE_INTEGER frequency, count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The median over the rounds of one operation's mean time in milliseconds;
// a negative figure when the operation failed.
template <typename Operation>
double MedianMs(int perRound, Operation operation) {
  std::vector<double> rounds;
  for (int r = 0; r < kRounds; ++r) {
    const double start = Now();
    for (int i = 0; i < perRound; ++i)
      if (!operation()) return -1;
    rounds.push_back((Now() - start) / perRound);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[kRounds / 2];
}

bool Report(const char* what, double ms, double budgetMs) {
  const bool within = ms >= 0 && ms <= budgetMs;
  std::printf("%-34s %8.3f ms  (budget %.1f ms)%s\n", what, ms, budgetMs, within ? "" : "  OVER");
  return within;
}

void Show(const char* what, double ms) { std::printf("%-34s %8.3f ms\n", what, ms); }

}  // namespace

int main() {
  const std::string path = TokenPath();
  HANDLE h = path.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  HIDP_CAPS caps{};
  if (h == INVALID_HANDLE_VALUE || !HidD_GetPreparsedData(h, &preparsed) || HidP_GetCaps(preparsed, &caps) != HIDP_STATUS_SUCCESS ||
      caps.FeatureReportByteLength < 16) {
    std::fprintf(stderr, "hid_path_bench: no feature-report token device (start a world: scripts/bench-wine.sh)\n");
    return 2;
  }
  HidD_FreePreparsedData(preparsed);
  const std::vector<uint8_t> select = {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0x3F, 0x00};
  std::vector<uint8_t> frame(caps.FeatureReportByteLength, 0);
  frame[1] = 0x43;
  frame[3] = static_cast<uint8_t>(select.size());
  std::copy(select.begin(), select.end(), frame.begin() + 4);
  std::vector<uint8_t> reply(frame.size(), 0);
  const auto length = static_cast<ULONG>(frame.size());
  const double apdu = MedianMs(kApdusPerRound, [&] {
    return HidD_SetFeature(h, frame.data(), length) && HidD_GetFeature(h, reply.data(), length);
  });
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  const double attributesMs = MedianMs(kApdusPerRound, [&] { return HidD_GetAttributes(h, &attributes) != FALSE; });
  CloseHandle(h);
  const double listing = MedianMs(kListingsPerRound, [] { return !TokenPath().empty(); });

  HMODULE library = LoadLibraryA("Velmora.dll");
  auto* check = library == nullptr ? nullptr
                                   : reinterpret_cast<decltype(&CheckKeyExist)>(
                                         reinterpret_cast<void (*)()>(GetProcAddress(library, "CheckKeyExist")));
  if (check == nullptr) {
    std::fprintf(stderr, "hid_path_bench: Velmora.dll or CheckKeyExist is missing beside the program\n");
    return 2;
  }
  const double checkMs = MedianMs(kChecksPerRound, [&] { return check() == 1; });
  std::printf("median of %d rounds\n", kRounds);
  const bool apduWithin = Report("one APDU (set and get feature)", apdu, kApduBudgetMs);
  const bool checkWithin = Report("CheckKeyExist, one token", checkMs, kCheckBudgetMs);
  std::printf("Wine alone, no budget:\n");
  Show("HidD_GetAttributes", attributesMs);
  Show("listing the HID interfaces", listing);
  return apduWithin && checkWithin ? 0 : 1;
}
