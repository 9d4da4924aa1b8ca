// Open device handles: the link from a HANDLE that CreateFileA returned to the
// device on the bus.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "handle_table.h"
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

class DeviceFile final : public KernelObject {
 public:
  explicit DeviceFile(std::shared_ptr<DeviceSlot> slot) : slot_(std::move(slot)) {}
  const std::shared_ptr<DeviceSlot>& slot() const { return slot_; }

 private:
  std::shared_ptr<DeviceSlot> slot_;
};

// The present device with this path (compared without regard to case), or null.
std::shared_ptr<DeviceSlot> FindAttachedDevice(std::string_view path);
// The present devices of one interface class, in attach order.
std::vector<std::shared_ptr<DeviceSlot>> AttachedDevicesOf(const GUID& interfaceClass);

// The device behind an open handle. Sets ERROR_INVALID_HANDLE (not a device
// handle) or ERROR_DEVICE_NOT_CONNECTED (detached) and returns null otherwise.
std::shared_ptr<Device> DeviceForHandle(HANDLE handle);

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
