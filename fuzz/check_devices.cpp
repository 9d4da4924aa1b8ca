/*
 * Translates between a list of simulated devices and the header bytes of a fuzz input, and runs
 * CheckKeyExist over the result. CheckHeader writes the header and AttachCheckDevices reads it
 * back, so both must keep the same byte order and flag bits. CheckKeyExistWithAnswers ties a run
 * together: it resets the clock, attaches the devices, asks for the answer and clears the bus. The
 * header and the devices' answers come from one stream, so a header byte read too many or too few
 * shifts every later answer.
 */
#include "fuzz/check_devices.h"

#include <memory>

#include "fuzz/fuzz_devices.h"
#include "standin/clock.h"
#include "standin/device_bus.h"
#include "velmora/provisioned.h"
#include "velmora/velmora.h"
#include "win32/setupapi.h"

namespace fuzz {
namespace {

constexpr size_t kMaxDevices = 4;
// The flags sit above the two kind bits, so that one byte carries all three values.
constexpr uint8_t kForeign = 0x04;
constexpr uint8_t kCapsFail = 0x08;
constexpr uint16_t kForeignVendorId = 0x0001;

// Values 2 and 3 match the enumerators that CheckHeader writes; 0 and 1 both mean HID, so that
// every byte is a valid kind.
CheckDeviceKind KindOf(uint8_t byte) {
  switch (byte & 3) {
    case 2:
      return CheckDeviceKind::kDisk;
    case 3:
      return CheckDeviceKind::kCdRom;
    default:
      return CheckDeviceKind::kHid;
  }
}

// High byte first, as AnswerStream::Word has to read it: 129 goes out as 0x00, 0x81.
void PutWord(std::vector<uint8_t>& out, uint16_t word) {
  out.push_back(static_cast<uint8_t>(word >> 8));
  out.push_back(static_cast<uint8_t>(word));
}

}  // namespace

// The number, counted from 1, keeps the paths of two devices of the same kind apart. A foreign
// disk or CD-ROM shows in the vendor word of its path; a foreign HID device keeps the usual path
// and differs in the vendor ID it is attached with.
std::string CheckDevicePath(const CheckDevice& device, size_t index) {
  const std::string n = std::to_string(index + 1);
  switch (device.kind) {
    case CheckDeviceKind::kHid:
      return "\\\\?\\hid#vid_1d5a&pid_0001#" + n + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    case CheckDeviceKind::kDisk:
      return std::string("\\\\?\\usbstor#disk&ven_") + (device.foreign ? "other" : "tovalex") +
             "&prod_token&rev_1.00#000" + n + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    case CheckDeviceKind::kCdRom:
      return std::string("\\\\?\\usbstor#cdrom&ven_") + (device.foreign ? "other" : "tovalex") +
             "&prod_token&rev_1.00#000" + n + "#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
  }
  return {};
}

std::vector<uint8_t> CheckHeader(const std::vector<CheckDevice>& devices) {
  // One device is written as 0 and four as 3, which fills the two bits exactly.
  std::vector<uint8_t> out = {static_cast<uint8_t>((devices.size() - 1) & 3)};
  for (const CheckDevice& device : devices) {
    // A foreign disk, for example, becomes 2 | 4 = 0x06.
    out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(device.kind) | (device.foreign ? kForeign : 0) |
                                       (device.capsFail ? kCapsFail : 0)));
    // Only HID devices have report lengths; the reader skips them for the other kinds as well.
    if (device.kind != CheckDeviceKind::kHid) continue;
    PutWord(out, device.inputLength);
    PutWord(out, device.outputLength);
    PutWord(out, device.featureLength);
  }
  return out;
}

void AttachCheckDevices(AnswerStream& stream) {
  const size_t count = (stream.Byte() & 3) + 1;
  for (size_t i = 0; i < count && i < kMaxDevices; ++i) {
    const uint8_t kindByte = stream.Byte();
    CheckDevice device;
    device.kind = KindOf(kindByte);
    device.foreign = (kindByte & kForeign) != 0;
    device.capsFail = (kindByte & kCapsFail) != 0;
    const std::string path = CheckDevicePath(device, i);
    if (device.kind != CheckDeviceKind::kHid) {
      standin::AttachDevice(device.kind == CheckDeviceKind::kDisk ? GUID_DEVINTERFACE_DISK : GUID_DEVINTERFACE_CDROM,
                            path, std::make_shared<FuzzBotDevice>(stream));
      continue;
    }
    HIDP_CAPS caps{};
    caps.UsagePage = 0xFF00;
    caps.Usage = 0x0001;
    // Each length is drawn in a statement of its own, which fixes the order to the one CheckHeader
    // writes: input, output, feature.
    caps.InputReportByteLength = stream.Word();
    caps.OutputReportByteLength = stream.Word();
    caps.FeatureReportByteLength = stream.Word();
    caps.NumberLinkCollectionNodes = 1;
    const uint16_t vendorId = device.foreign ? kForeignVendorId : velmora::provisioned::kTokenVendorId;
    standin::AttachDevice(GUID_DEVINTERFACE_HID, path,
                          std::make_shared<FuzzHidDevice>(stream, vendorId, device.capsFail, caps));
  }
}

int32_t CheckKeyExistWithAnswers(const uint8_t* data, size_t size) {
  // The clock outlives the call, so it is reset for each input; otherwise a run could depend on
  // the ones before it.
  static standin::VirtualClock clock;
  clock.Reset();
  AnswerStream stream(data, size);
  AttachCheckDevices(stream);
  const int32_t answer = CheckKeyExist();
  // The devices draw on the local stream, so they leave the bus before it goes out of scope, and
  // the next input starts with an empty bus.
  standin::DetachAllDevices();
  return answer;
}

}  // namespace fuzz
