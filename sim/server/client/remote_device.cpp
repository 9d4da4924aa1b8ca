#include "sim/server/client/remote_device.h"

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

template <typename Parse>
DWORD RemoteDevice::Ask(Message type, const Writer& body, Parse parse) {
  std::vector<uint8_t> reply;
  try {
    reply = connection_->Call(type, body.Bytes());
  } catch (const std::exception&) {
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  try {
    Reader in(reply);
    return parse(in);
  } catch (const std::exception&) {
    return ERROR_IO_DEVICE;
  }
}

uint32_t RemoteDevice::Open() {
  if (!IsHid()) return kNoHandle;
  uint32_t handle = kNoHandle;
  Ask(Message::kOpenHandle, Writer().U16(info_.id), [&](Reader& in) -> DWORD {
    const DWORD result = in.U32();
    const uint32_t opened = in.U32();
    if (result == ERROR_SUCCESS) handle = opened;
    return result;
  });
  return handle;
}

void RemoteDevice::Close(uint32_t handle) {
  if (handle != kNoHandle) Ask(Message::kCloseHandle, Writer().U16(info_.id).U32(handle), [](Reader&) -> DWORD { return ERROR_SUCCESS; });
}

template <typename Parse>
DWORD RemoteDevice::AskQueue(Message type, uint32_t handle, const Writer& body, Parse parse) {
  if (handle == kNoHandle) return ERROR_DEVICE_NOT_CONNECTED;
  Writer request;
  request.U16(info_.id).U32(handle).Raw(body.Bytes());
  return Ask(type, request, parse);
}

DWORD RemoteDevice::Read(uint32_t handle, uint8_t* buffer, DWORD size, DWORD* transferred) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  return AskQueue(Message::kReadReport, handle, Writer().U32(size), [&](Reader& in) -> DWORD {
    const DWORD result = in.U32();
    const DWORD moved = in.U32();
    const std::vector<uint8_t> data = in.Rest();
    if (result != ERROR_SUCCESS) return result;
    std::copy_n(data.data(), std::min<size_t>(data.size(), size), buffer);
    *transferred = moved;
    return ERROR_SUCCESS;
  });
}

DWORD RemoteDevice::Write(const uint8_t* buffer, DWORD size, DWORD* transferred) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  return Ask(Message::kWriteReport, Writer().U16(info_.id).Raw(buffer, size), [&](Reader& in) -> DWORD {
    const DWORD result = in.U32();
    const DWORD moved = in.U32();
    if (result == ERROR_SUCCESS) *transferred = moved;
    return result;
  });
}

DWORD RemoteDevice::FlushInput(uint32_t handle) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  return AskQueue(Message::kFlushInput, handle, Writer(), [](Reader& in) -> DWORD { return in.U32(); });
}

DWORD RemoteDevice::GetInputBuffers(uint32_t handle, ULONG* count) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  return AskQueue(Message::kGetInputBuffers, handle, Writer(), [&](Reader& in) -> DWORD {
    const DWORD result = in.U32();
    const ULONG depth = in.U32();
    if (result == ERROR_SUCCESS) *count = depth;
    return result;
  });
}

DWORD RemoteDevice::SetInputBuffers(uint32_t handle, ULONG count) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  return AskQueue(Message::kSetInputBuffers, handle, Writer().U32(count), [](Reader& in) -> DWORD { return in.U32(); });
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
  return Ask(Message::kSetFeature, Writer().U16(info_.id).Raw(report, length),
             [](Reader& in) -> DWORD { return in.U32(); });
}

DWORD RemoteDevice::GetFeature(uint8_t* report, DWORD length) {
  if (!IsHid()) return ERROR_INVALID_FUNCTION;
  return Ask(Message::kGetFeature, Writer().U16(info_.id).Raw(report, length), [&](Reader& in) -> DWORD {
    const DWORD result = in.U32();
    const std::vector<uint8_t> data = in.Rest();
    if (result == ERROR_SUCCESS) std::copy_n(data.data(), std::min<size_t>(data.size(), length), report);
    return result;
  });
}

DWORD RemoteDevice::ScsiPassThrough(standin::ScsiRequest& request) {
  if (IsHid()) return ERROR_INVALID_FUNCTION;
  Writer body;
  body.U16(info_.id).U8(request.targetId).U8(request.dataIn ? 1 : 0).U32(request.dataLength).U32(request.timeoutSeconds);
  body.Counted(request.cdb, request.cdbLength);
  if (!request.dataIn) body.Raw(request.data, request.data == nullptr ? 0 : request.dataLength);
  return Ask(Message::kScsi, body, [&](Reader& in) -> DWORD {
    const DWORD result = in.U32();
    const uint8_t scsiStatus = in.U8();
    const uint32_t transferred = in.U32();
    const std::vector<uint8_t> sense = in.Counted();
    const std::vector<uint8_t> data = in.Rest();
    request.scsiStatus = scsiStatus;
    request.transferred = transferred;
    request.senseLength = static_cast<uint32_t>(std::min(sense.size(), sizeof request.sense));
    std::copy_n(sense.data(), request.senseLength, request.sense);
    if (request.dataIn && request.data != nullptr)
      std::copy_n(data.data(), std::min<size_t>(data.size(), request.dataLength), request.data);
    return result;
  });
}

}  // namespace sim::tokend
