// The stand-in's view of the server's devices: each one attaches to the
// process's device bus under its class and path and forwards every call to
// the server. A lost server looks like an unplugged device; a reply too
// short for its fields is a device error. No exception leaves its calls.
// Each handle of a HID device is a handle at the server, whose input-report
// queue is there.
#pragma once

#include <memory>

#include "sim/server/client/server_connection.h"
#include "sim/transport/hid_front_end.h"
#include "standin/device_bus.h"

namespace sim::tokend {

class RemoteDevice : public standin::Device {
 public:
  RemoteDevice(std::shared_ptr<ServerConnection> connection, const DeviceInfo& info);

  uint32_t Open() override;
  void Close(uint32_t handle) override;
  DWORD Read(uint32_t handle, uint8_t* buffer, DWORD size, DWORD* transferred) override;
  DWORD Write(const uint8_t* buffer, DWORD size, DWORD* transferred) override;
  DWORD FlushInput(uint32_t handle) override;
  DWORD GetInputBuffers(uint32_t handle, ULONG* count) override;
  DWORD SetInputBuffers(uint32_t handle, ULONG count) override;
  DWORD GetHidAttributes(HIDD_ATTRIBUTES* attributes) override;
  DWORD GetHidCaps(HIDP_CAPS* caps) override;
  DWORD SetFeature(const uint8_t* report, DWORD length) override;
  DWORD GetFeature(uint8_t* report, DWORD length) override;
  DWORD ScsiPassThrough(standin::ScsiRequest& request) override;

 private:
  bool IsHid() const { return info_.deviceClass == DeviceClass::kHid; }
  // Sends a device request and hands its reply to parse, whose result is
  // the call's: ERROR_DEVICE_NOT_CONNECTED when the server failed the
  // request, ERROR_IO_DEVICE when the reply is malformed.
  template <typename Parse>
  DWORD Ask(Message type, const Writer& body, Parse parse);
  // The same on a handle's queue: the request names the handle.
  template <typename Parse>
  DWORD AskQueue(Message type, uint32_t handle, const Writer& body, Parse parse);

  const std::shared_ptr<ServerConnection> connection_;
  const DeviceInfo info_;
  const HidConfig config_;  // HID devices: what the list says of them
};

}  // namespace sim::tokend
