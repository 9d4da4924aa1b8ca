#include "sim/server/remote_device.h"

#include <algorithm>

namespace sim::tokend {

namespace {

// The handle of a device that the server could not open: its calls fail as
// on an unplugged device. The server's own handles are never 0.
constexpr uint32_t kNoHandle = 0;

HidConfig ConfigOf(const DeviceInfo& info) {
  HidConfig config;
  config.vendorId = info.vendorId;
  config.productId = info.productId;
  config.versionNumber = info.versionNumber;
  config.inputReportLength = info.inputReportLength;
  config.outputReportLength = info.outputReportLength;
  config.featureReportLength = info.featureReportLength;
  return config;
}

}  // namespace

RemoteDevice::RemoteDevice(std::shared_ptr<ServerConnection> connection, const DeviceInfo& info)
    : connection_(std::move(connection)), info_(info), config_(ConfigOf(info)) {}

// Turns an exception from Call into an empty result, which the callers report as
// ERROR_DEVICE_NOT_CONNECTED, so a lost connection reaches them as an ordinary error code.
std::optional<std::vector<uint8_t>> RemoteDevice::Ask(Message type, const Writer& body) {
  try {
    return connection_->Call(type, body.Bytes());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

uint32_t RemoteDevice::Open() {
  if (!IsHid()) return kNoHandle;
  const auto reply = Ask(Message::kOpenHandle, Writer().U16(info_.id));
  if (!reply) return kNoHandle;
  Reader in(*reply);
  const DWORD result = in.U32();
  const uint32_t handle = in.U32();
  return result == ERROR_SUCCESS ? handle : kNoHandle;
}

void RemoteDevice::Close(uint32_t handle) {
  if (handle != kNoHandle) Ask(Message::kCloseHandle, Writer().U16(info_.id).U32(handle));
}

std::optional<std::vector<uint8_t>> RemoteDevice::AskQueue(Message type, uint32_t handle, Writer body) {
  if (handle == kNoHandle) return std::nullopt;
  Writer request;
  request.U16(info_.id).U32(handle).Raw(body.Bytes());
  return Ask(type, request);
}

DWORD RemoteDevice::Read(uint32_t handle, uint8_t* buffer, DWORD size, DWORD* transferred) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  const auto reply = AskQueue(Message::kReadReport, handle, Writer().U32(size));
  if (!reply) return ERROR_DEVICE_NOT_CONNECTED;
  Reader in(*reply);
  const DWORD result = in.U32();
  const DWORD moved = in.U32();
  const std::vector<uint8_t> data = in.Rest();
  if (result != ERROR_SUCCESS) return result;
  std::copy_n(data.data(), std::min<size_t>(data.size(), size), buffer);
  *transferred = moved;
  return ERROR_SUCCESS;
}

DWORD RemoteDevice::Write(const uint8_t* buffer, DWORD size, DWORD* transferred) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  const auto reply = Ask(Message::kWriteReport, Writer().U16(info_.id).Raw(buffer, size));
  if (!reply) return ERROR_DEVICE_NOT_CONNECTED;
  Reader in(*reply);
  const DWORD result = in.U32();
  const DWORD moved = in.U32();
  if (result == ERROR_SUCCESS) *transferred = moved;
  return result;
}

DWORD RemoteDevice::FlushInput(uint32_t handle) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  const auto reply = AskQueue(Message::kFlushInput, handle, Writer());
  return reply ? Reader(*reply).U32() : ERROR_DEVICE_NOT_CONNECTED;
}

DWORD RemoteDevice::GetInputBuffers(uint32_t handle, ULONG* count) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  const auto reply = AskQueue(Message::kGetInputBuffers, handle, Writer());
  if (!reply) return ERROR_DEVICE_NOT_CONNECTED;
  Reader in(*reply);
  const DWORD result = in.U32();
  const ULONG depth = in.U32();
  if (result == ERROR_SUCCESS) *count = depth;
  return result;
}

DWORD RemoteDevice::SetInputBuffers(uint32_t handle, ULONG count) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  const auto reply = AskQueue(Message::kSetInputBuffers, handle, Writer().U32(count));
  return reply ? Reader(*reply).U32() : ERROR_DEVICE_NOT_CONNECTED;
}

DWORD RemoteDevice::GetHidAttributes(HIDD_ATTRIBUTES* attributes) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  DescribeHid(config_, attributes);
  return ERROR_SUCCESS;
}

DWORD RemoteDevice::GetHidCaps(HIDP_CAPS* caps) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  DescribeHid(config_, caps);
  return ERROR_SUCCESS;
}

DWORD RemoteDevice::SetFeature(const uint8_t* report, DWORD length) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  const auto reply = Ask(Message::kSetFeature, Writer().U16(info_.id).Raw(report, length));
  return reply ? Reader(*reply).U32() : ERROR_DEVICE_NOT_CONNECTED;
}

DWORD RemoteDevice::GetFeature(uint8_t* report, DWORD length) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  // The buffer goes out as well as back: the server passes its contents to the device's own
  // GetFeature, which overwrites them.
  const auto reply = Ask(Message::kGetFeature, Writer().U16(info_.id).Raw(report, length));
  if (!reply) return ERROR_DEVICE_NOT_CONNECTED;
  Reader in(*reply);
  const DWORD result = in.U32();
  const std::vector<uint8_t> data = in.Rest();
  if (result == ERROR_SUCCESS) std::copy_n(data.data(), std::min<size_t>(data.size(), length), report);
  return result;
}

DWORD RemoteDevice::ScsiPassThrough(standin::ScsiRequest& request) {
  if (IsHid()) return ERROR_INVALID_FUNCTION;
  Writer body;
  // The session's Scsi reads these fields in this same order and widths, so a change here needs
  // the same change there.
  body.U16(info_.id).U8(request.targetId).U8(request.dataIn ? 1 : 0).U32(request.dataLength).U32(request.timeoutSeconds);
  body.Counted(request.cdb, request.cdbLength);
  if (!request.dataIn) body.Raw(request.data, request.data == nullptr ? 0 : request.dataLength);
  const auto reply = Ask(Message::kScsi, body);
  if (!reply) return ERROR_DEVICE_NOT_CONNECTED;
  Reader in(*reply);
  const DWORD result = in.U32();
  // Status, count and sense are stored even when result is an error, so the caller can still see
  // how the command ended.
  request.scsiStatus = in.U8();
  request.transferred = in.U32();
  const std::vector<uint8_t> sense = in.Counted();
  // The reply's sense may be longer than the fixed array, so the length is cut to what fits and
  // the copy follows that length.
  request.senseLength = static_cast<uint32_t>(std::min(sense.size(), sizeof request.sense));
  std::copy_n(sense.data(), request.senseLength, request.sense);
  const std::vector<uint8_t> data = in.Rest();
  if (request.dataIn && request.data != nullptr)
    std::copy_n(data.data(), std::min<size_t>(data.size(), request.dataLength), request.data);
  return result;
}

}  // namespace sim::tokend
