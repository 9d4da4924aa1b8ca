#include "sim/transport/hid_front_end.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

#include "win32/setupapi.h"

namespace sim {
namespace {

constexpr uint8_t kCommandTag = 0x43;  // 'C'
constexpr uint8_t kReplyTag = 0x52;    // 'R'
constexpr size_t kFrameHeader = 3;     // tag and 16-bit length
// The token's answer to a frame it cannot take: wrong length.
constexpr uint8_t kBadFrameReply[] = {0x67, 0x00};

// The class driver passes on reports of exactly the device's length only.
bool IsReportLength(DWORD size, uint16_t reportLength) { return reportLength != 0 && size == reportLength; }

}  // namespace

HidConfig InputOutputReports(uint16_t length) {
  HidConfig config;
  config.inputReportLength = length;
  config.outputReportLength = length;
  config.featureReportLength = 0;
  return config;
}

HidConfig FeatureReportsOnly(uint16_t length) {
  HidConfig config;
  config.inputReportLength = 0;
  config.outputReportLength = 0;
  config.featureReportLength = length;
  return config;
}

void DescribeHid(const HidConfig& config, HIDD_ATTRIBUTES* attributes) {
  attributes->Size = sizeof(HIDD_ATTRIBUTES);
  attributes->VendorID = config.vendorId;
  attributes->ProductID = config.productId;
  attributes->VersionNumber = config.versionNumber;
}

void DescribeHid(const HidConfig& config, HIDP_CAPS* caps) {
  *caps = HIDP_CAPS{};
  caps->UsagePage = 0xFF00;  // vendor defined
  caps->Usage = 0x0001;
  caps->InputReportByteLength = config.inputReportLength;
  caps->OutputReportByteLength = config.outputReportLength;
  caps->FeatureReportByteLength = config.featureReportLength;
  caps->NumberLinkCollectionNodes = 1;
}

HidFrontEnd::HidFrontEnd(std::shared_ptr<Token> token, const HidConfig& config)
    : token_(std::move(token)), config_(config) {}

std::string HidFrontEnd::Attach(unsigned instance) {
  return Attach(HidDevicePath(config_.vendorId, config_.productId, instance));
}

std::string HidFrontEnd::Attach(const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    path_ = path;
  }
  standin::AttachDevice(GUID_DEVINTERFACE_HID, path, shared_from_this());
  return path;
}

void HidFrontEnd::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  DetachLocked();
}

void HidFrontEnd::DetachLocked() {
  if (!path_.empty()) standin::DetachDevice(path_);
}

void HidFrontEnd::SetFaults(const HidFaults& faults) {
  std::lock_guard<std::mutex> guard(lock_);
  faults_ = faults;
  setFeatureCalls_ = getFeatureCalls_ = writeCalls_ = readCalls_ = 0;
}

std::vector<HidReportRecord> HidFrontEnd::Record() const {
  std::lock_guard<std::mutex> guard(lock_);
  return record_.Entries();
}

DWORD HidFrontEnd::GetHidAttributes(HIDD_ATTRIBUTES* attributes) {
  DescribeHid(config_, attributes);
  return ERROR_SUCCESS;
}

DWORD HidFrontEnd::GetHidCaps(HIDP_CAPS* caps) {
  DescribeHid(config_, caps);
  return ERROR_SUCCESS;
}

uint32_t HidFrontEnd::Open() {
  std::lock_guard<std::mutex> guard(lock_);
  return inputReports_.Open();
}

void HidFrontEnd::Close(uint32_t handle) {
  std::lock_guard<std::mutex> guard(lock_);
  inputReports_.Close(handle);
}

DWORD HidFrontEnd::Write(const uint8_t* buffer, DWORD size, DWORD* transferred) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!IsReportLength(size, config_.outputReportLength)) return FailingCall(HidTransfer::kWrite, ERROR_INVALID_PARAMETER);
  if (writeCalls_++ < faults_.write.count) return FailingCall(HidTransfer::kWrite, faults_.write.error);
  const DWORD error = TakeCommand(buffer, size, HidTransfer::kWrite);
  if (error != ERROR_SUCCESS) return error;
  *transferred = size;
  if (config_.inputReportLength != 0) {
    inputReport_.resize(config_.inputReportLength);
    FillReply(inputReport_.data(), config_.inputReportLength);
    inputReports_.Send(inputReport_);
    replyPending_ = false;
  }
  return ERROR_SUCCESS;
}

DWORD HidFrontEnd::Read(uint32_t handle, uint8_t* buffer, DWORD size, DWORD* transferred) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!IsReportLength(size, config_.inputReportLength)) return FailingCall(HidTransfer::kRead, ERROR_INVALID_PARAMETER);
  if (readCalls_++ < faults_.read.count) return FailingCall(HidTransfer::kRead, faults_.read.error);
  // A real read would wait for ever for a report that never comes; the
  // simulation fails it instead of hanging the caller.
  if (!inputReports_.Take(handle, inputReport_)) return FailingCall(HidTransfer::kRead, ERROR_IO_DEVICE);
  std::copy(inputReport_.begin(), inputReport_.end(), buffer);
  AddRecord(HidTransfer::kRead, ERROR_SUCCESS, buffer, size);
  *transferred = size;
  return ERROR_SUCCESS;
}

DWORD HidFrontEnd::FlushInput(uint32_t handle) {
  std::lock_guard<std::mutex> guard(lock_);
  return inputReports_.Flush(handle);
}

DWORD HidFrontEnd::GetInputBuffers(uint32_t handle, ULONG* count) {
  std::lock_guard<std::mutex> guard(lock_);
  return inputReports_.Depth(handle, count);
}

DWORD HidFrontEnd::SetInputBuffers(uint32_t handle, ULONG count) {
  std::lock_guard<std::mutex> guard(lock_);
  return inputReports_.SetDepth(handle, count);
}

DWORD HidFrontEnd::SetFeature(const uint8_t* report, DWORD length) {
  std::lock_guard<std::mutex> guard(lock_);
  if (setFeatureCalls_++ < faults_.setFeature.count)
    return FailingCall(HidTransfer::kSetFeature, faults_.setFeature.error);
  return TakeCommand(report, length, HidTransfer::kSetFeature);
}

DWORD HidFrontEnd::GetFeature(uint8_t* report, DWORD length) {
  std::lock_guard<std::mutex> guard(lock_);
  if (getFeatureCalls_++ < faults_.getFeature.count)
    return FailingCall(HidTransfer::kGetFeature, faults_.getFeature.error);
  if (report[0] != 0) return FailingCall(HidTransfer::kGetFeature, ERROR_INVALID_PARAMETER);
  if (replyPending_ && pollsLeft_ == 0) {
    FillReply(report, length);
    AddRecord(HidTransfer::kGetFeature, ERROR_SUCCESS, report, length);
    replyPending_ = false;
    return ERROR_SUCCESS;
  }
  if (replyPending_) --pollsLeft_;
  std::memset(report, 0, length);
  AddRecord(HidTransfer::kGetFeature, ERROR_SUCCESS, report, length);
  return ERROR_SUCCESS;
}

void HidFrontEnd::AddRecord(HidTransfer transfer, DWORD result, const uint8_t* report, DWORD length) {
  recorded_.transfer = transfer;
  recorded_.result = result;
  recorded_.report.assign(report, report + length);
  record_.PushCopy(recorded_);
}

DWORD HidFrontEnd::FailingCall(HidTransfer transfer, DWORD error) {
  AddRecord(transfer, error, nullptr, 0);
  return error;
}

DWORD HidFrontEnd::TakeCommand(const uint8_t* report, DWORD length, HidTransfer transfer) {
  if (report[0] != 0) return FailingCall(transfer, ERROR_INVALID_PARAMETER);  // the device has no report IDs
  AddRecord(transfer, ERROR_SUCCESS, report, length);
  const uint8_t* frame = report + 1;
  const size_t room = length - 1;
  const size_t apduLength = room >= kFrameHeader ? (size_t{frame[1]} << 8) | frame[2] : 0;
  if (room >= kFrameHeader && frame[0] == kCommandTag && apduLength <= room - kFrameHeader)
    token_->TransmitInto(std::span(frame + kFrameHeader, apduLength), pendingReply_);
  else
    pendingReply_.assign(std::begin(kBadFrameReply), std::end(kBadFrameReply));
  replyPending_ = true;
  pollsLeft_ = faults_.pollsBeforeReply;
  if (faults_.detachAfterCommand) DetachLocked();
  return ERROR_SUCCESS;
}

// The reply frame behind report ID 0; a reply longer than the report is cut
// at its end while L keeps the whole length.
void HidFrontEnd::FillReply(uint8_t* report, DWORD length) {
  const std::vector<uint8_t>& reply = pendingReply_;
  const size_t frameLength = faults_.replyLength.value_or(static_cast<uint16_t>(reply.size()));
  std::memset(report, 0, length);
  if (length >= 1 + kFrameHeader) {
    report[1] = faults_.replyTag.value_or(kReplyTag);
    report[2] = static_cast<uint8_t>(frameLength >> 8);
    report[3] = static_cast<uint8_t>(frameLength);
    const size_t carried = std::min<size_t>(reply.size(), length - 1 - kFrameHeader);
    std::copy_n(reply.begin(), carried, report + 1 + kFrameHeader);
  }
}

std::string HidDevicePath(uint16_t vendorId, uint16_t productId, unsigned instance) {
  char path[128];
  std::snprintf(path, sizeof path, "\\\\?\\hid#vid_%04x&pid_%04x#%u#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                vendorId, productId, instance);
  return path;
}

}  // namespace sim
