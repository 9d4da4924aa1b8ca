// One report each way between the HID provider and a token: THidDevice, the
// record behind a device handle, and SenCmd_Hid, one transfer of one report.
#pragma once

#include <cstdint>

#include "middleware/DTM/providers/token_frame.h"
#include "win32/types.h"

// The report areas hold 1024 bytes; a report also needs room for its ID and
// the frame header (tag and 16-bit length).
inline constexpr uint16_t kHidReportAreaSize = 1024;
inline constexpr uint16_t kHidMinReportLength = 4;

// Transfer modes of a device.
inline constexpr int32_t kHidFeatureReports = 0;      // HidD_SetFeature / HidD_GetFeature
inline constexpr int32_t kHidInputOutputReports = 1;  // WriteFile / ReadFile

struct THidDevice {
  HANDLE hFile = nullptr;
  uint16_t wReportLength = 0;  // every report, report ID included
  int32_t nReportMode = kHidFeatureReports;
};

// WRITEBUF_FLG sends the command frame of *length bytes in frame; a frame
// longer than reportLength - 1 bytes does not fit one report and is refused.
// READBUF_FLG receives a reply frame into frame, which must hold
// reportLength - 1 bytes, and stores its size (L + 3) through length.
// reportLength must lie within kHidMinReportLength..kHidReportAreaSize.
bool SenCmd_Hid(HANDLE hFile, int32_t nReportMode, uint8_t direction, uint8_t* frame, uint32_t* length,
                uint16_t reportLength);
