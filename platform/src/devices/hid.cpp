// The hid.dll calls: attributes, capabilities and feature reports of the HID
// device behind a handle, and the handle's own queue of input reports. The class library checks the report length against
// the device's capabilities before the device sees a feature report; the
// length rule of ReadFile and WriteFile on a HID device is the device's own
// (the simulated front end enforces it), since those calls serve every device.
#include "win32/hid.h"

#include <mutex>
#include <set>

#include "device_file.h"
#include "win32/kernel32.h"

// Preparsed data: an allocation of the stand-in that records the device's
// capabilities as they were when it was made.
struct HIDP_PREPARSED_DATA {
  HIDP_CAPS caps;
};

namespace {

struct PreparsedRegistry {
  std::mutex lock;
  std::set<const HIDP_PREPARSED_DATA*> live;
};

PreparsedRegistry& Registry() {
  static PreparsedRegistry* registry = new PreparsedRegistry;
  return *registry;
}

bool IsLive(const HIDP_PREPARSED_DATA* preparsed) {
  PreparsedRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.live.count(preparsed) != 0;
}

// A feature report must have exactly the device's feature report length.
DWORD CheckFeatureLength(standin::Device& device, const void* report, ULONG length) {
  HIDP_CAPS caps{};
  const DWORD error = device.GetHidCaps(&caps);
  if (error != ERROR_SUCCESS) return error;
  if (report == nullptr || length == 0 || length != caps.FeatureReportByteLength) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

}  // namespace

BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
  if (attributes == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto target = standin::DeviceForHandle(device);
  if (target == nullptr) return FALSE;
  HIDD_ATTRIBUTES read{};
  if (!standin::ReportDriverCall([&] { return target->GetHidAttributes(&read); })) return FALSE;
  read.Size = sizeof(HIDD_ATTRIBUTES);
  *attributes = read;
  return TRUE;
}

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed) {
  if (preparsed == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto target = standin::DeviceForHandle(device);
  if (target == nullptr) return FALSE;
  HIDP_CAPS caps{};
  if (!standin::ReportDriverCall([&] { return target->GetHidCaps(&caps); })) return FALSE;
  auto* made = new HIDP_PREPARSED_DATA{caps};
  PreparsedRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.live.insert(made);
  *preparsed = made;
  return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed) {
  PreparsedRegistry& registry = Registry();
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    if (registry.live.erase(preparsed) == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  delete preparsed;
  return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps) {
  // A null caps pointer leaves nothing to fill: refused like bad data.
  if (caps == nullptr || !IsLive(preparsed)) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  *caps = preparsed->caps;
  return HIDP_STATUS_SUCCESS;
}

BOOLEAN HidD_SetFeature(HANDLE device, PVOID report, ULONG length) {
  auto target = standin::DeviceForHandle(device);
  if (target == nullptr) return FALSE;
  return standin::ReportDriverCall([&] {
    const DWORD error = CheckFeatureLength(*target, report, length);
    return error != ERROR_SUCCESS ? error : target->SetFeature(static_cast<const uint8_t*>(report), length);
  });
}

BOOLEAN HidD_GetFeature(HANDLE device, PVOID report, ULONG length) {
  auto target = standin::DeviceForHandle(device);
  if (target == nullptr) return FALSE;
  return standin::ReportDriverCall([&] {
    const DWORD error = CheckFeatureLength(*target, report, length);
    return error != ERROR_SUCCESS ? error : target->GetFeature(static_cast<uint8_t*>(report), length);
  });
}

namespace {

// The queue calls act on the handle's own queue, which the device keeps.
template <class Call>
BOOLEAN HandleQueueCall(HANDLE device, Call&& call) {
  uint32_t opened = 0;
  auto target = standin::DeviceForHandle(device, &opened);
  if (target == nullptr) return FALSE;
  return standin::ReportDriverCall([&] { return call(*target, opened); });
}

}  // namespace

BOOLEAN HidD_FlushQueue(HANDLE device) {
  return HandleQueueCall(device, [](standin::Device& target, uint32_t opened) { return target.FlushInput(opened); });
}

BOOLEAN HidD_GetNumInputBuffers(HANDLE device, ULONG* count) {
  if (count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return HandleQueueCall(device, [&](standin::Device& target, uint32_t opened) {
    return target.GetInputBuffers(opened, count);
  });
}

BOOLEAN HidD_SetNumInputBuffers(HANDLE device, ULONG count) {
  return HandleQueueCall(device, [&](standin::Device& target, uint32_t opened) {
    return target.SetInputBuffers(opened, count);
  });
}
