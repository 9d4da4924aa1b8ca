// Mass-storage replies are outside input: a device on the stand-in's bus
// whose SCSI pass-through answers come from the fuzzer's bytes is listed,
// opened and driven by the mass-storage provider, through SendData and
// XSendAPDU on top.
// Input: a flags byte (bits 0-1 pick the interface: disk, CD-ROM, both, or a
// disk path without the vendor word), then the device's answers: for every
// request a result byte, a SCSI status byte and a sense length byte, and for
// a successful read a 16-bit count (the bytes the device claims to have
// moved) and up to that many data bytes; then the exchanges' own choices
// (see device_answers.h).
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_devices.h"
#include "middleware/DTM/providers/bot_tsp.h"
#include "standin/clock.h"
#include "standin/device_bus.h"
#include "win32/setupapi.h"

namespace {

constexpr char kDiskPath[] =
    "\\\\?\\usbstor#disk&ven_tovalex&prod_token&rev_1.00#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr char kCdRomPath[] =
    "\\\\?\\usbstor#cdrom&ven_TovaLex&prod_token&rev_1.00#0001#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr char kOtherPath[] =
    "\\\\?\\usbstor#disk&ven_other&prod_stick&rev_1.00#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static standin::VirtualClock clock;
  clock.Reset();
  fuzz::AnswerStream stream(data, size);
  const uint8_t flags = stream.Byte();
  auto device = std::make_shared<fuzz::FuzzBotDevice>(stream);
  switch (flags % 4) {
    case 0:
      standin::AttachDevice(GUID_DEVINTERFACE_DISK, kDiskPath, device);
      break;
    case 1:
      standin::AttachDevice(GUID_DEVINTERFACE_CDROM, kCdRomPath, device);
      break;
    case 2:
      standin::AttachDevice(GUID_DEVINTERFACE_DISK, kDiskPath, device);
      standin::AttachDevice(GUID_DEVINTERFACE_CDROM, kCdRomPath, device);
      break;
    default:
      standin::AttachDevice(GUID_DEVINTERFACE_DISK, kOtherPath, device);
      break;
  }

  TBotTSP tsp;
  fuzz::DriveProvider(tsp, stream);
  standin::DetachAllDevices();
  return 0;
}
