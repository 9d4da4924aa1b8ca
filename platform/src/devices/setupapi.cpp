// Device-information sets: a snapshot of the present interfaces of one class,
// taken when the set is made, as the real system does.
#include <cstddef>
#include <cstring>

#include "device_file.h"
#include "win32/kernel32.h"
#include "win32/setupapi.h"

namespace {

// The interfaces of one class.
class DeviceInfoSet final : public standin::KernelObject {
 public:
  DeviceInfoSet(const GUID& interfaceClass, std::vector<std::shared_ptr<standin::DeviceSlot>> interfaces)
      : interfaceClass_(interfaceClass), interfaces_(std::move(interfaces)) {}
  const GUID& interfaceClass() const { return interfaceClass_; }
  const std::vector<std::shared_ptr<standin::DeviceSlot>>& interfaces() const { return interfaces_; }

 private:
  GUID interfaceClass_;
  std::vector<std::shared_ptr<standin::DeviceSlot>> interfaces_;
};

std::shared_ptr<DeviceInfoSet> FindSet(HDEVINFO set) {
  auto found = standin::FindHandleOf<DeviceInfoSet>(set);
  if (found == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return found;
}

// The interface an SP_DEVICE_INTERFACE_DATA names: Reserved carries its
// position in the set plus one, written by SetupDiEnumDeviceInterfaces.
const standin::DeviceSlot* InterfaceOf(const DeviceInfoSet& set, const SP_DEVICE_INTERFACE_DATA* data) {
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
      data->Reserved > set.interfaces().size()) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  return set.interfaces()[data->Reserved - 1].get();
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags) {
  if (standin::CurrentSetupApiFaults().getClassDevsFails) {
    SetLastError(ERROR_GEN_FAILURE);
    return INVALID_HANDLE_VALUE;
  }
  // Only interface listings of one class are supported.
  if (classGuid == nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0 || (flags & DIGCF_ALLCLASSES) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The bus holds present devices only, so DIGCF_PRESENT changes nothing.
  standin::RefreshDeviceList();
  return standin::InsertHandle(std::make_shared<DeviceInfoSet>(*classGuid, standin::AttachedDevicesOf(*classGuid)));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* classGuid, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData) {
  auto found = FindSet(set);
  if (found == nullptr) return FALSE;
  if (classGuid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  const auto faults = standin::CurrentSetupApiFaults();
  if (faults.enumFailsAtIndex >= 0 && index == static_cast<DWORD>(faults.enumFailsAtIndex)) {
    SetLastError(faults.enumError);
    return FALSE;
  }
  // Interfaces of another class are not in this set.
  if (std::memcmp(&found->interfaceClass(), classGuid, sizeof(GUID)) != 0 || index >= found->interfaces().size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  interfaceData->InterfaceClassGuid = found->interfaces()[index]->interfaceClass;
  interfaceData->Flags = 1;  // active
  interfaceData->Reserved = index + 1;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA) {
  auto found = FindSet(set);
  if (found == nullptr) return FALSE;
  const standin::DeviceSlot* slot = InterfaceOf(*found, interfaceData);
  if (slot == nullptr) return FALSE;
  const auto faults = standin::CurrentSetupApiFaults();
  if (faults.detailFailsAtIndex >= 0 && interfaceData->Reserved - 1 == static_cast<size_t>(faults.detailFailsAtIndex)) {
    SetLastError(faults.detailError);
    return FALSE;
  }
  const DWORD needed =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + slot->path.size() + 1);
  if (requiredSize != nullptr) *requiredSize = needed;
  if (detail == nullptr) {
    SetLastError(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // The size field is read only when the buffer holds it.
  if (detailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ||
      detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, slot->path.c_str(), slot->path.size() + 1);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  if (standin::CurrentSetupApiFaults().destroyFails) {
    standin::RemoveHandle(set);  // the set is gone all the same; only the report fails
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (!standin::RemoveHandle(set)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
