#include "middleware/DTM/providers/bot_scsi.h"

#include <cstring>

#include "common/log.h"
#include "win32/kernel32.h"

namespace {

constexpr int32_t kLogLevel = 2;

// Vendor commands: byte 0 and 1 of the 16-byte CDB, the rest zero.
constexpr UCHAR kVendorCommand = 0xFA;
constexpr UCHAR kWriteFrame = 0x3A;
constexpr UCHAR kReadFrame = 0x08;

constexpr UCHAR kTargetId = 1;
constexpr UCHAR kSenseInfoLength = 16;

constexpr ULONG kDefaultTimeOutSeconds = 6;
constexpr ULONG kLongTimeOutSeconds = 60;
constexpr ULONG kMediumTimeOutSeconds = 10;

// Commands of class 0x80 that keep the token busy for long. Only a command
// frame carries an APDU (CLA at byte 3, INS at byte 4); a read gets the
// default.
ULONG TimeOutSeconds(uint8_t direction, const uint8_t* frame, uint32_t size) {
  if (direction != WRITEBUF_FLG || size < 5 || frame[3] != 0x80) return kDefaultTimeOutSeconds;
  switch (frame[4]) {
    case 0xCE:
      return kLongTimeOutSeconds;
    case 0x0E:
    case 0xE0:
    case 0xE4:
    case 0xF2:
      return kMediumTimeOutSeconds;
    default:
      return kDefaultTimeOutSeconds;
  }
}

}  // namespace

bool SendCmd_BotU(HANDLE hFile, uint8_t direction, uint8_t* buffer, uint32_t* length) {
  if (hFile == nullptr || buffer == nullptr || length == nullptr || direction > READBUF_FLG) return false;
  const bool read = direction == READBUF_FLG;

  const ULONG timeOut = TimeOutSeconds(direction, buffer, *length);
  if (timeOut != kDefaultTimeOutSeconds) DebugLogAlways(kLogLevel, "ulTimeOut=%d", static_cast<int>(timeOut));

  TBotScsiRequest request;
  std::memset(&request, 0, sizeof request);
  SCSI_PASS_THROUGH_DIRECT& sptd = request.sptd;
  sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  sptd.TargetId = kTargetId;
  sptd.CdbLength = sizeof sptd.Cdb;
  sptd.SenseInfoLength = kSenseInfoLength;
  sptd.DataIn = read ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
  sptd.DataTransferLength = read ? kBotReadSize : *length;
  sptd.TimeOutValue = timeOut;
  sptd.DataBuffer = buffer;
  sptd.SenseInfoOffset = offsetof(TBotScsiRequest, abSense);
  sptd.Cdb[0] = kVendorCommand;
  sptd.Cdb[1] = read ? kReadFrame : kWriteFrame;

  DWORD returned = 0;
  if (!DeviceIoControl(hFile, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request, sizeof request,
                       &returned, nullptr))
    return false;
  *length = read ? sptd.DataTransferLength : 0;
  return true;
}
