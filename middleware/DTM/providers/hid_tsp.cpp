#include "middleware/DTM/providers/hid_tsp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/log.h"
#include "middleware/DTM/providers/hid_transfer.h"
#include "velmora/provisioned.h"
#include "win32/hid.h"
#include "win32/kernel32.h"
#include "win32/setupapi.h"

namespace {

bool GetHidCap(HANDLE hHandle, HIDP_CAPS* hidp_cap) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(hHandle, &preparsed)) return false;
  const bool ok = HidP_GetCaps(preparsed, hidp_cap) == HIDP_STATUS_SUCCESS;
  HidD_FreePreparsedData(preparsed);
  return ok;
}

bool IsFamilyDevice(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  const bool family = HidD_GetAttributes(h, &attributes) && attributes.VendorID == velmora::provisioned::kTokenVendorId;
  CloseHandle(h);
  return family;
}

// Windows' number of input-report buffers of a handle.
constexpr ULONG kInputBuffers = 32;

// Empties the handle's input-report queue. Wine's class driver does not
// support the flush; a new number of buffers empties the queue there, so the
// handle gets one fewer and then the default again. Failures change nothing.
void EmptyInputQueue(HANDLE hFile) {
  if (HidD_FlushQueue(hFile)) return;
  HidD_SetNumInputBuffers(hFile, kInputBuffers - 1);
  HidD_SetNumInputBuffers(hFile, kInputBuffers);
}

}  // namespace

THidTSP::THidTSP() { nDeviceType = kHidDeviceType; }

bool THidTSP::Init() { return true; }

void THidTSP::Uninit() {}

// A path that no longer fits the caller's area ends the walk: the paths
// before it stay listed and counted, in the system's order.
int32_t THidTSP::EnumDevice(char* names, size_t capacity) {
  DebugLog(2, "[THidTSP::EnumDevice");
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return 0;

  int32_t count = 0;
  size_t used = 0;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_HID, index, &interfaceData)) {
      DebugLog(2, "* SetupDiEnumDeviceInterfaces dwReturn=0x%x", static_cast<unsigned>(GetLastError()));
      break;
    }
    DWORD detailSize = 0;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &detailSize, nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      break;
    const size_t area = std::max<size_t>(detailSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[area]());
    if (buffer == nullptr) break;
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, static_cast<DWORD>(area), nullptr, nullptr))
      break;
    // A path without its terminator inside the buffer is not used.
    const size_t room = area - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const size_t pathSize = strnlen(detail->DevicePath, room) + 1;
    if (pathSize > room || !IsFamilyDevice(detail->DevicePath)) continue;
    if (pathSize > capacity - used) {
      DebugLog(2, "* names area full at index=0x%x", static_cast<unsigned>(index));
      break;
    }
    std::memcpy(names + used, detail->DevicePath, pathSize);
    used += pathSize;
    ++count;
  }

  if (!SetupDiDestroyDeviceInfoList(set)) return 0;
  DebugLog(2, "return value=0x%08x", static_cast<unsigned>(count));
  DebugLog(2, "THidTSP::EnumDevice]");
  return count;
}

// Report lengths that the 1024-byte report areas cannot hold, or too short
// for the report ID and a frame header, are refused here.
void* THidTSP::OpenDevice(const char* path) {
  DebugLog(2, "[THidTSP::OpenDevice");
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DebugLog(2, "CreateFile==false");
    return nullptr;
  }
  auto device = std::make_unique<THidDevice>();
  device->hFile = h;
  HIDP_CAPS caps{};
  if (!GetHidCap(h, &caps)) {
    DebugLog(2, "GetHidCap(hHandle,hidp_cap)=false");
    CloseHandle(h);
    return nullptr;
  }
  // In mode 1 the input report length serves for writing as well.
  if (caps.InputReportByteLength != 0) {
    device->wReportLength = caps.InputReportByteLength;
    device->nReportMode = kHidInputOutputReports;
  } else {
    device->wReportLength = caps.FeatureReportByteLength;
    device->nReportMode = kHidFeatureReports;
  }
  if (device->wReportLength < kHidMinReportLength || device->wReportLength > kHidReportAreaSize) {
    DebugLog(2, "wReportLength=0x%x out of range", device->wReportLength);
    CloseHandle(h);
    return nullptr;
  }
  DebugLog(2, "THidTSP::OpenDevice]");
  return device.release();
}

void THidTSP::CloseDevice(void* handle) {
  DebugLog(2, "[THidTSP::CloseDevice");
  auto* device = static_cast<THidDevice*>(handle);
  if (device != nullptr) {
    CloseHandle(device->hFile);
    device->hFile = nullptr;
    delete device;
  }
  DebugLog(2, "THidTSP::CloseDevice]");
}

// A reply frame whose L exceeds what the report carries or what the caller's
// area holds is refused, not cut: the status word ends the reply, and a cut
// reply would pass data bytes up as the status word.
int32_t THidTSP::SendData(void* handle, const uint8_t* data, uint32_t length, uint8_t* reply,
                          uint32_t replyCapacity) {
  DebugLog(2, "[THidTSP::SendData");
  const auto* device = static_cast<const THidDevice*>(handle);
  const HANDLE hFile = device != nullptr ? device->hFile : nullptr;
  const int32_t mode = device != nullptr ? device->nReportMode : kHidFeatureReports;
  const uint16_t reportLength = device != nullptr ? device->wReportLength : 0;

  // Not zero-filled: only the frame's own bytes are sent, and the reply's
  // are read back whole from the report before any is used.
  uint8_t commandFrame[kCommandFrameSize];
  uint8_t replyFrame[kHidReportAreaSize];
  uint32_t frameSize = BuildCommandFrame(commandFrame, data, length);
  // Every open handle of a HID device gets every input report the device
  // sends: while this handle waited for the transaction's lock it may have
  // collected the replies to another holder's commands. The caller holds the
  // lock now, so whatever waits is stale.
  if (mode == kHidInputOutputReports && hFile != nullptr) EmptyInputQueue(hFile);
  if (!SenCmd_Hid(hFile, mode, WRITEBUF_FLG, commandFrame, &frameSize, reportLength)) {
    DebugLog(2, "SenCmd_Hid WRITEBUF_FLG ==false");
    return -1;
  }
  uint32_t replySize = 0;
  if (!SenCmd_Hid(hFile, mode, READBUF_FLG, replyFrame, &replySize, reportLength)) {
    DebugLog(2, "SenCmd_Hid READBUF_FLG ==false");
    return -1;
  }
  const uint32_t replyLength = replySize - kFrameHeader;
  const uint32_t bound = std::min<uint32_t>(reportLength - 1u - kFrameHeader, replyCapacity);
  if (replyLength > bound) {
    DebugLog(2, "reply length=0x%x exceeds 0x%x", replyLength, bound);
    return -1;
  }
  if (replyLength > 0) std::memcpy(reply, replyFrame + kFrameHeader, replyLength);
  DebugLog(2, "THidTSP::SendData]");
  return static_cast<int32_t>(replyLength);
}
