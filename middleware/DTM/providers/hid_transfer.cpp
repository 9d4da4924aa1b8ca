#include "middleware/DTM/providers/hid_transfer.h"

#include <cstring>

#include "common/log.h"
#include "win32/hid.h"
#include "win32/kernel32.h"

namespace {

constexpr int kSetFeatureAttempts = 21;
constexpr int kGetFeaturePolls = 201;
constexpr DWORD kNotConnectedWaitMs = 1000;
constexpr DWORD kRetryWaitMs = 100;

// Report ID 0, then the frame; zeros follow up to the end of the report.
void BuildReport(uint8_t* report, const uint8_t* frame, uint32_t length) {
  report[0] = 0;
  if (length > 0) std::memcpy(report + 1, frame, length);
}

void TakeFrame(const uint8_t* report, uint16_t reportLength, uint8_t* frame, uint32_t* length) {
  std::memcpy(frame, report + 1, reportLength - 1u);
  *length = 256u * frame[1] + frame[2] + 3;
}

bool SetFeatureReport(HANDLE hFile, uint8_t* report, uint16_t reportLength) {
  for (int attempt = 0; attempt < kSetFeatureAttempts; ++attempt) {
    if (HidD_SetFeature(hFile, report, reportLength)) return true;
    const DWORD error = GetLastError();
    DebugLog(2, "* HidD_SetFeature dwReturn=0x%x", static_cast<unsigned>(error));
    if (error != ERROR_DEVICE_NOT_CONNECTED) return false;
    Sleep(kNotConnectedWaitMs);
  }
  return false;
}

// Polls until a report carries a reply frame. The last error is cleared
// before each call, so a poll that succeeded without a reply logs 0.
bool GetFeatureReply(HANDLE hFile, uint8_t* report, uint16_t reportLength) {
  bool ok = false;
  DWORD error = ERROR_SUCCESS;
  for (int poll = 0; poll < kGetFeaturePolls; ++poll) {
    SetLastError(ERROR_SUCCESS);
    ok = HidD_GetFeature(hFile, report, reportLength);
    if (ok && report[1] == kReplyTag) break;
    error = GetLastError();
    DebugLog(2, "  * HidD_GetFeature dwReturn=0x%x", static_cast<unsigned>(error));
    Sleep(error == ERROR_DEVICE_NOT_CONNECTED ? kNotConnectedWaitMs : kRetryWaitMs);
    DebugLog(2, " * HidD_GetFeature i=0x%x", poll);
  }
  if (!ok) DebugLog(2, "* HidD_SetFeature dwReturn=0x%x", static_cast<unsigned>(error));
  return ok;
}

bool WriteReport(HANDLE hFile, const uint8_t* report, uint16_t reportLength) {
  DWORD written = 0;
  const bool ok = WriteFile(hFile, report, reportLength, &written, nullptr);
  if (!ok) DebugLog(2, " * WriteFile dwReturn=0x%x", static_cast<unsigned>(GetLastError()));
  return ok;
}

// One synchronous read: a HID token answers every command frame with one
// input report, and a device that goes away fails the read, so the wait has
// no bound of its own. A report with another tag is taken as it is.
bool ReadReport(HANDLE hFile, uint8_t* report, uint16_t reportLength) {
  DWORD read = 0;
  SetLastError(ERROR_SUCCESS);
  const bool ok = ReadFile(hFile, report, reportLength, &read, nullptr);
  const DWORD error = GetLastError();
  if (!ok || report[1] != kReplyTag) DebugLog(2, " * ReadFile dwReturn=0x%x", static_cast<unsigned>(error));
  DebugLog(2, " * ReadFile i=0x%x", 0);
  if (!ok) DebugLog(2, " * HidD_SetFeature dwReturn=0x%x", static_cast<unsigned>(error));
  return ok;
}

}  // namespace

bool SenCmd_Hid(HANDLE hFile, int32_t nReportMode, uint8_t direction, uint8_t* frame, uint32_t* length,
                uint16_t reportLength) {
  // Only the report's own bytes are zero-filled: nothing behind reportLength
  // is passed to the system or read.
  uint8_t report[kHidReportAreaSize];
  if (hFile == nullptr || reportLength < kHidMinReportLength || reportLength > kHidReportAreaSize) return false;
  std::memset(report, 0, reportLength);

  if (direction == WRITEBUF_FLG) {
    // A cut command would reach the token as another command.
    if (*length > reportLength - 1u) {
      DebugLog(2, "* frame length=0x%x exceeds report room=0x%x", *length, reportLength - 1u);
      return false;
    }
    BuildReport(report, frame, *length);
    return nReportMode == kHidFeatureReports ? SetFeatureReport(hFile, report, reportLength)
                                             : WriteReport(hFile, report, reportLength);
  }

  const bool ok = nReportMode == kHidFeatureReports ? GetFeatureReply(hFile, report, reportLength)
                                                    : ReadReport(hFile, report, reportLength);
  TakeFrame(report, reportLength, frame, length);
  return ok;
}
