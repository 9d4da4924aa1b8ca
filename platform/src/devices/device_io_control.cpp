// DeviceIoControl on device handles. The one control code the stand-in knows
// is SCSI pass-through direct: the block is checked and decoded as the system
// does, the request goes to the device, and the results are written back into
// the caller's output buffer.
#include <algorithm>
#include <cstring>

#include "device_file.h"
#include "win32/kernel32.h"
#include "win32/ntddscsi.h"

namespace {

constexpr UCHAR kMaxCdbLength = 16;

// Checks the block read from the input buffer against the buffers it names.
bool IsValidBlock(const SCSI_PASS_THROUGH_DIRECT& block, DWORD outSize) {
  if (block.Length != sizeof(SCSI_PASS_THROUGH_DIRECT) || block.CdbLength > kMaxCdbLength) return false;
  if (block.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED) return false;
  // Without a direction there is nothing to move.
  if (block.DataIn == SCSI_IOCTL_DATA_UNSPECIFIED && block.DataTransferLength > 0) return false;
  if (block.DataTransferLength > 0 && block.DataBuffer == nullptr) return false;
  // The sense area lies behind the block, inside the output buffer.
  if (block.SenseInfoLength > 0 &&
      (block.SenseInfoOffset < sizeof(SCSI_PASS_THROUGH_DIRECT) ||
       uint64_t{block.SenseInfoOffset} + block.SenseInfoLength > outSize))
    return false;
  return true;
}

DWORD PassThroughDirect(standin::Device& device, const void* in, DWORD inSize, void* out, DWORD outSize,
                        DWORD* returned) {
  if (in == nullptr || out == nullptr || inSize < sizeof(SCSI_PASS_THROUGH_DIRECT) ||
      outSize < sizeof(SCSI_PASS_THROUGH_DIRECT))
    return ERROR_INVALID_PARAMETER;
  SCSI_PASS_THROUGH_DIRECT block;
  std::memcpy(&block, in, sizeof block);
  if (!IsValidBlock(block, outSize)) return ERROR_INVALID_PARAMETER;

  standin::ScsiRequest request;
  request.cdb = block.Cdb;
  request.cdbLength = block.CdbLength;
  request.targetId = block.TargetId;
  request.dataIn = block.DataIn == SCSI_IOCTL_DATA_IN;
  if (block.DataIn != SCSI_IOCTL_DATA_UNSPECIFIED) {
    request.data = static_cast<uint8_t*>(block.DataBuffer);
    request.dataLength = block.DataTransferLength;
  }
  request.timeoutSeconds = block.TimeOutValue;
  const DWORD error = device.ScsiPassThrough(request);
  if (error != ERROR_SUCCESS) return error;

  // A device cannot move more than was asked for, nor return more sense
  // data than the caller made room for.
  const uint32_t senseBytes = std::min<uint32_t>(
      {request.senseLength, static_cast<uint32_t>(sizeof request.sense), block.SenseInfoLength});
  block.DataTransferLength = std::min(request.transferred, request.dataLength);
  block.ScsiStatus = request.scsiStatus;
  std::memcpy(out, &block, sizeof block);
  if (senseBytes > 0) std::memcpy(static_cast<uint8_t*>(out) + block.SenseInfoOffset, request.sense, senseBytes);
  *returned = senseBytes > 0 ? block.SenseInfoOffset + senseBytes : sizeof(SCSI_PASS_THROUGH_DIRECT);
  return ERROR_SUCCESS;
}

}  // namespace

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED overlapped) {
  if (returned != nullptr) *returned = 0;
  // Device handles are opened for synchronous calls, which report their size.
  if (overlapped != nullptr || returned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto target = standin::DeviceForHandle(device);
  if (target == nullptr) return FALSE;
  if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  return standin::ReportDriverCall([&] { return PassThroughDirect(*target, in, inSize, out, outSize, returned); });
}
