#include "sim/server/client/server_devices.h"

#include "sim/server/client/remote_device.h"
#include "standin/device_bus.h"
#include "win32/setupapi.h"

namespace sim::tokend {
namespace {

const GUID& InterfaceClass(DeviceClass deviceClass) {
  if (deviceClass == DeviceClass::kHid) return GUID_DEVINTERFACE_HID;
  return deviceClass == DeviceClass::kDisk ? GUID_DEVINTERFACE_DISK : GUID_DEVINTERFACE_CDROM;
}

}  // namespace

ServerDevices::ServerDevices(const std::string& socket, std::chrono::milliseconds timeout)
    : connection_(std::make_shared<ServerConnection>(socket, 0, timeout)), generation_(connection_->Generation()) {}

void ServerDevices::Attach() {
  Refresh();
  std::weak_ptr<ServerDevices> self = weak_from_this();
  standin::SetDeviceListRefresh([self] {
    if (auto devices = self.lock()) devices->Refresh();
  });
}

void ServerDevices::Detach() {
  standin::SetDeviceListRefresh(nullptr);
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [id, path] : attached_) standin::DetachDevice(path);
  attached_.clear();
}

// A lost server keeps the devices listed: their calls fail as unplugged.
void ServerDevices::Refresh() {
  std::vector<DeviceInfo> devices;
  if (!connection_->Reconnect()) return;
  try {
    devices = connection_->List();
  } catch (const std::exception&) {
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (const unsigned generation = connection_->Generation(); generation != generation_) {
    // Another server, or the same one started again: its ids may mean other devices.
    for (const auto& [id, path] : attached_) standin::DetachDevice(path);
    attached_.clear();
    generation_ = generation;
  }
  for (const DeviceInfo& device : devices) {
    const bool attached = attached_.count(device.id) != 0;
    if (device.present && !attached) {
      standin::AttachDevice(InterfaceClass(device.deviceClass), device.path,
                            std::make_shared<RemoteDevice>(connection_, device));
      attached_[device.id] = device.path;
    } else if (!device.present && attached) {
      standin::DetachDevice(device.path);
      attached_.erase(device.id);
    }
  }
}

}  // namespace sim::tokend
