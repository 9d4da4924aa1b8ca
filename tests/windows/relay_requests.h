// The token server's requests from a Windows test program, through the
// relay's pipe: the device list, plug and unplug, reset and the trace; and
// the HID interfaces of the prefix that present a listed device.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/server/protocol.h"
#include "sim/wine/relay/pipe_messages.h"
#include "sim/wine/relay/relay_client.h"
#include "sim/wine/relay/token_devices.h"

extern "C" {
#include <hidsdi.h>
}

namespace testing_support::relay {

using sim::wine::RelayRequest;

// The reply's body; nothing (with a failure) for no reply or another type.
inline std::optional<std::vector<uint8_t>> Ask(sim::tokend::Message type, const std::vector<uint8_t>& body) {
  const auto reply = RelayRequest(sim::wine::Encode(static_cast<uint8_t>(type), body));
  const uint8_t expected = static_cast<uint8_t>(type) | sim::tokend::kReplyBit;
  EXPECT_TRUE(reply && sim::wine::TypeOf(*reply) == expected) << "request " << static_cast<int>(type);
  if (!reply || sim::wine::TypeOf(*reply) != expected) return std::nullopt;
  return sim::wine::BodyOf(*reply);
}

inline std::vector<sim::tokend::DeviceInfo> List() {
  std::vector<sim::tokend::DeviceInfo> devices;
  const auto body = Ask(sim::tokend::Message::kList, {});
  if (!body) return devices;
  sim::tokend::Reader in(*body);
  for (uint16_t count = in.U16(); count > 0; --count) devices.push_back(sim::tokend::GetDevice(in));
  return devices;
}

// The relay makes the prefix's devices follow before it answers.
inline bool SetPresent(uint16_t id, bool present) {
  return Ask(present ? sim::tokend::Message::kPlug : sim::tokend::Message::kUnplug,
             sim::tokend::Writer().U16(id).Bytes())
      .has_value();
}

inline bool Reset(uint16_t id) {
  return Ask(sim::tokend::Message::kReset, sim::tokend::Writer().U16(id).Bytes()).has_value();
}

// The records of device id, taken out of its trace.
inline std::vector<sim::tokend::TraceRecord> TakeTrace(uint16_t id) {
  std::vector<sim::tokend::TraceRecord> records;
  for (;;) {
    const auto body = Ask(sim::tokend::Message::kTrace, sim::tokend::Writer().U16(id).U8(1).Bytes());
    if (!body) return records;
    sim::tokend::Reader in(*body);
    const uint32_t left = in.U32();
    for (uint32_t count = in.U32(); count > 0; --count) records.push_back(sim::tokend::GetTrace(in));
    if (left == 0) return records;
  }
}

// The HID interfaces of the token devices whose vendor and product ID are
// the device's.
inline std::vector<std::string> PathsOf(const sim::tokend::DeviceInfo& device) {
  std::vector<std::string> found;
  for (const std::string& instance : sim::wine::TokenDevices()) {
    for (const std::string& path : sim::wine::HidInterfaces(instance)) {
      HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      HIDD_ATTRIBUTES attributes{};
      attributes.Size = sizeof attributes;
      if (HidD_GetAttributes(h, &attributes) && attributes.VendorID == device.vendorId &&
          attributes.ProductID == device.productId)
        found.push_back(path);
      CloseHandle(h);
    }
  }
  return found;
}

}  // namespace testing_support::relay
