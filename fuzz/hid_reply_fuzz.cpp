// HID replies are outside input: a device on the stand-in's bus whose
// capabilities, reports and results come from the fuzzer's bytes is listed,
// opened and driven by the HID provider, through SendData in the mode its
// capabilities call for and XSendAPDU on top.
// Input: a flags byte (bit 0: the family's vendor ID, bit 1: capabilities
// fail), the input, output and feature report lengths (16 bits each, big
// endian), then the device's answers: for every call a result byte, and for a
// successful get-feature or read a 16-bit count and that many report bytes,
// zeros behind them; then the exchanges' own choices (see device_answers.h).
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_devices.h"
#include "middleware/DTM/providers/hid_tsp.h"
#include "standin/clock.h"
#include "standin/device_bus.h"
#include "velmora/provisioned.h"
#include "win32/setupapi.h"

namespace {

constexpr char kPath[] = "\\\\?\\hid#vid_1d5a&pid_0001#1#{4d1e55b2-f16f-11cf-88cb-001111000030}";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static standin::VirtualClock clock;
  clock.Reset();
  fuzz::AnswerStream stream(data, size);
  const uint8_t flags = stream.Byte();
  HIDP_CAPS caps{};
  caps.UsagePage = 0xFF00;
  caps.InputReportByteLength = stream.Word();
  caps.OutputReportByteLength = stream.Word();
  caps.FeatureReportByteLength = stream.Word();
  const uint16_t vendorId = (flags & 1) != 0 ? velmora::provisioned::kTokenVendorId : 0x0001;
  standin::AttachDevice(GUID_DEVINTERFACE_HID, kPath,
                        std::make_shared<fuzz::FuzzHidDevice>(stream, vendorId, (flags & 2) != 0, caps));

  THidTSP tsp;
  fuzz::DriveProvider(tsp, stream);
  standin::DetachAllDevices();
  return 0;
}
