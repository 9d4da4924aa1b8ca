// The device side of the stand-in: simulated devices attach to a bus under a
// device-interface class and a path. SetupDi* lists them in attach order, and
// a handle from CreateFileA routes ReadFile, WriteFile, HidD_* and
// DeviceIoControl to the device. Every driver call returns a Win32 error code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win32/hid.h"
#include "win32/types.h"

namespace standin {

// One SCSI pass-through request, as DeviceIoControl decoded it from the
// caller's SCSI_PASS_THROUGH_DIRECT block.
struct ScsiRequest {
  const uint8_t* cdb = nullptr;
  uint8_t cdbLength = 0;
  uint8_t targetId = 0;        // the target the block addresses
  bool dataIn = false;         // true: device to host
  uint8_t* data = nullptr;     // the caller's data buffer
  uint32_t dataLength = 0;     // DataTransferLength as requested
  uint32_t timeoutSeconds = 0;
  uint32_t transferred = 0;    // set by the device: bytes actually moved
  uint8_t scsiStatus = 0;      // set by the device
  uint8_t sense[32] = {};      // set by the device: sense data, with ...
  uint32_t senseLength = 0;    // ... its length (at most sizeof sense)
};

// A simulated device. Calls that the device does not support keep the
// defaults, which fail with ERROR_INVALID_FUNCTION.
//
// Every handle that CreateFileA opens on the device is opened on the device
// too: Open gives it an id of the device's own, the handle's own calls carry
// that id, and closing the handle gives it back with Close. A HID device
// keeps an input-report queue per handle there, as Windows' class driver
// does (ReadFile, HidD_FlushQueue, HidD_Get/SetNumInputBuffers).
class Device {
 public:
  virtual ~Device() = default;

  virtual uint32_t Open();
  virtual void Close(uint32_t handle);

  virtual DWORD Read(uint32_t handle, uint8_t* buffer, DWORD size, DWORD* transferred);
  virtual DWORD Write(const uint8_t* buffer, DWORD size, DWORD* transferred);
  virtual DWORD FlushInput(uint32_t handle);
  virtual DWORD GetInputBuffers(uint32_t handle, ULONG* count);
  virtual DWORD SetInputBuffers(uint32_t handle, ULONG count);

  virtual DWORD GetHidAttributes(HIDD_ATTRIBUTES* attributes);
  virtual DWORD GetHidCaps(HIDP_CAPS* caps);
  virtual DWORD SetFeature(const uint8_t* report, DWORD length);
  virtual DWORD GetFeature(uint8_t* report, DWORD length);

  virtual DWORD ScsiPassThrough(ScsiRequest& request);
};

// Attaches a device; a path already on the bus is replaced (paths compare
// without regard to case, as on Windows).
void AttachDevice(const GUID& interfaceClass, const std::string& path, std::shared_ptr<Device> device);
// Detaches a device: it is no longer listed or opened, and every call on a
// handle still open to it fails with ERROR_DEVICE_NOT_CONNECTED.
void DetachDevice(const std::string& path);
void DetachAllDevices();

struct AttachedDevice {
  GUID interfaceClass;
  std::string path;
  std::shared_ptr<Device> device;
};
// The present devices, in attach order.
std::vector<AttachedDevice> AttachedDevices();

// A source of devices that live elsewhere (a token server): it runs before
// each device listing (SetupDiGetClassDevsA), so that it can attach and
// detach what changed there since. One at a time; an empty one removes it.
void SetDeviceListRefresh(std::function<void()> refresh);
// Runs the refresh, if any.
void RefreshDeviceList();

// Faults of the device-information calls, for tests of a caller's error paths.
struct SetupApiFaults {
  bool getClassDevsFails = false;     // SetupDiGetClassDevsA returns INVALID_HANDLE_VALUE
  bool destroyFails = false;          // SetupDiDestroyDeviceInfoList fails
  int enumFailsAtIndex = -1;          // SetupDiEnumDeviceInterfaces fails at this index ...
  DWORD enumError = ERROR_GEN_FAILURE;  // ... with this error
  int detailFailsAtIndex = -1;        // SetupDiGetDeviceInterfaceDetailA fails at this index ...
  DWORD detailError = ERROR_GEN_FAILURE;  // ... with this error (size query and fetch alike)
};
void SetSetupApiFaults(const SetupApiFaults& faults);

}  // namespace standin
