// A token behind a USB HID interface: the host writes a command frame
// ('C', 16-bit big-endian length, APDU) behind report ID 0 in one report, and
// reads the reply frame ('R', length, reply) back in one report. Output and
// input reports go through WriteFile / ReadFile, feature reports through
// HidD_SetFeature / HidD_GetFeature; a device answers on every kind of report
// whose length is not 0. The reply to an output report is an input report
// that the device sends at once, into the queue of every open handle. Fault knobs and a record of every report serve tests
// of the host side.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/card/record_ring.h"
#include "sim/card/token.h"
#include "sim/transport/input_report_queues.h"
#include "standin/device_bus.h"
#include "velmora/provisioned.h"

namespace sim {

// Report lengths count the report ID byte; 0 means the device has no report
// of that kind.
struct HidConfig {
  uint16_t vendorId = velmora::provisioned::kTokenVendorId;
  uint16_t productId = 0x0001;
  uint16_t versionNumber = 0x0100;
  uint16_t inputReportLength = 65;
  uint16_t outputReportLength = 65;
  uint16_t featureReportLength = 0;
};

// Input and output reports of `length` bytes, no feature report.
HidConfig InputOutputReports(uint16_t length);
// Feature reports of `length` bytes only.
HidConfig FeatureReportsOnly(uint16_t length);

// The attributes and capabilities that a HID device of config reports.
void DescribeHid(const HidConfig& config, HIDD_ATTRIBUTES* attributes);
void DescribeHid(const HidConfig& config, HIDP_CAPS* caps);

// The first `count` calls of one kind fail with `error`.
struct HidFailFirst {
  int count = 0;
  DWORD error = ERROR_DEVICE_NOT_CONNECTED;
};

struct HidFaults {
  HidFailFirst setFeature;
  HidFailFirst getFeature;
  HidFailFirst write;
  HidFailFirst read;
  // After each command, get-feature answers this many zero reports (no 'R'
  // tag) before the reply.
  int pollsBeforeReply = 0;
  // Tag of the reply frame in place of 'R'.
  std::optional<uint8_t> replyTag;
  // L of the reply frame in place of the reply's true length.
  std::optional<uint16_t> replyLength;
  // The device leaves the bus as soon as a command frame has arrived (when it
  // was attached with Attach).
  bool detachAfterCommand = false;
};

enum class HidTransfer { kSetFeature, kGetFeature, kWrite, kRead };

struct HidReportRecord {
  HidTransfer transfer;
  DWORD result;                 // ERROR_SUCCESS, or the error the call failed with
  std::vector<uint8_t> report;  // the report written or delivered; empty when the call failed
};

class HidFrontEnd : public standin::Device, public std::enable_shared_from_this<HidFrontEnd> {
 public:
  explicit HidFrontEnd(std::shared_ptr<Token> token, const HidConfig& config = {});

  // Attaches the device under GUID_DEVINTERFACE_HID at
  // HidDevicePath(vendor, product, instance) and returns that path. The
  // object must be owned by a shared_ptr.
  std::string Attach(unsigned instance);
  // Attaches the device under GUID_DEVINTERFACE_HID at path.
  std::string Attach(const std::string& path);
  // Takes the device off the bus; handles still open to it fail from then on.
  void Detach();

  // Replaces the faults; the counts of failed calls start again from zero.
  void SetFaults(const HidFaults& faults);
  // The last kRecordCapacity reports, oldest first.
  std::vector<HidReportRecord> Record() const;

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

 private:
  // Each helper expects lock_ held.
  void AddRecord(HidTransfer transfer, DWORD result, const uint8_t* report, DWORD length);
  DWORD FailingCall(HidTransfer transfer, DWORD error);
  DWORD TakeCommand(const uint8_t* report, DWORD length, HidTransfer transfer);
  void FillReply(uint8_t* report, DWORD length);
  void DetachLocked();

  const std::shared_ptr<Token> token_;
  const HidConfig config_;
  mutable std::mutex lock_;
  HidFaults faults_;
  int setFeatureCalls_ = 0;
  int getFeatureCalls_ = 0;
  int writeCalls_ = 0;
  int readCalls_ = 0;
  bool replyPending_ = false;          // the token's reply is not yet read ...
  std::vector<uint8_t> pendingReply_;  // ... and is this
  InputReportQueues inputReports_;
  std::vector<uint8_t> inputReport_;   // the report sent or taken, in a buffer kept from one to the next
  int pollsLeft_ = 0;
  std::string path_;
  RecordRing<HidReportRecord> record_;
  HidReportRecord recorded_{};  // the next record, built in a buffer kept from one to the next
};

// A path in the form the system gives HID interfaces, e.g.
// "\\?\hid#vid_1d5a&pid_0001#1#{4d1e55b2-f16f-11cf-88cb-001111000030}".
std::string HidDevicePath(uint16_t vendorId, uint16_t productId, unsigned instance);

}  // namespace sim
