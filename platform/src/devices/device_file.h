// Open device handles: the link from a HANDLE that CreateFileA returned to the
// device on the bus.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "primitives/handle_table.h"
#include "standin/device_bus.h"
#include "win32/kernel32.h"

namespace standin {

// One attachment of a device. Detaching clears `attached`; handles still open
// keep the slot and fail from then on.
struct DeviceSlot {
  GUID interfaceClass{};
  std::string path;
  std::shared_ptr<Device> device;
  std::atomic<bool> attached{true};
};

// An open handle of a device: opened on the device as it is made, closed
// there as the handle goes.
class DeviceFile final : public KernelObject {
 public:
  explicit DeviceFile(std::shared_ptr<DeviceSlot> slot) : slot_(std::move(slot)), opened_(slot_->device->Open()) {}
  ~DeviceFile() override { slot_->device->Close(opened_); }
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;
  const std::shared_ptr<DeviceSlot>& slot() const { return slot_; }
  uint32_t opened() const { return opened_; }

 private:
  const std::shared_ptr<DeviceSlot> slot_;
  const uint32_t opened_;  // the device's id of this handle
};

// The present device with this path (compared without regard to case), or null.
std::shared_ptr<DeviceSlot> FindAttachedDevice(std::string_view path);
// The present devices of one interface class, in attach order.
std::vector<std::shared_ptr<DeviceSlot>> AttachedDevicesOf(const GUID& interfaceClass);

// The device behind an open handle, and through opened the device's id of
// the handle. Sets ERROR_INVALID_HANDLE (not a device handle) or
// ERROR_DEVICE_NOT_CONNECTED (detached) and returns null otherwise.
std::shared_ptr<Device> DeviceForHandle(HANDLE handle, uint32_t* opened = nullptr);

// Runs a driver call and turns its Win32 error code into the BOOL and last
// error that the calling API reports.
template <class Call>
BOOL ReportDriverCall(Call&& call) {
  const DWORD error = call();
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

SetupApiFaults CurrentSetupApiFaults();

}  // namespace standin
