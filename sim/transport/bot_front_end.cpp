#include "sim/transport/bot_front_end.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

#include "win32/setupapi.h"

namespace sim {
namespace {

constexpr uint8_t kVendorCommand = 0xFA;
constexpr uint8_t kWriteFrame = 0x3A;
constexpr uint8_t kReadFrame = 0x08;

constexpr uint8_t kCommandTag = 0x43;  // 'C'
constexpr uint8_t kReplyTag = 0x52;    // 'R'
constexpr uint32_t kFrameHeader = 3;   // tag and 16-bit length
constexpr uint32_t kMaxFrameData = 0xFFFF;
// The token's answer to a frame it cannot take: wrong length.
constexpr uint8_t kBadFrameReply[] = {0x67, 0x00};

// SCSI status and fixed-format sense data of a refused command.
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kInvalidOperationCode = 0x20;
constexpr uint8_t kInvalidFieldInCdb = 0x24;

void RefuseCommand(standin::ScsiRequest& request, uint8_t additionalSenseCode) {
  request.scsiStatus = kCheckCondition;
  request.transferred = 0;
  std::memset(request.sense, 0, sizeof request.sense);
  request.sense[0] = 0x70;  // current error, fixed format
  request.sense[2] = kIllegalRequest;
  request.sense[7] = 10;  // additional sense length
  request.sense[12] = additionalSenseCode;
  request.senseLength = 18;
}

const GUID& InterfaceClass(BotInterface kind) {
  return kind == BotInterface::kDisk ? GUID_DEVINTERFACE_DISK : GUID_DEVINTERFACE_CDROM;
}

}  // namespace

BotFrontEnd::BotFrontEnd(std::shared_ptr<Token> token) : token_(std::move(token)) {}

std::string BotFrontEnd::Attach(BotInterface kind, const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    paths_.push_back(path);
  }
  standin::AttachDevice(InterfaceClass(kind), path, shared_from_this());
  return path;
}

std::string BotFrontEnd::Attach(BotInterface kind, unsigned instance) {
  return Attach(kind, BotDevicePath(kind, instance));
}

void BotFrontEnd::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  DetachLocked();
}

void BotFrontEnd::DetachLocked() {
  for (const auto& path : paths_) standin::DetachDevice(path);
  paths_.clear();
}

void BotFrontEnd::SetFaults(const BotFaults& faults) {
  std::lock_guard<std::mutex> guard(lock_);
  faults_ = faults;
  writeCalls_ = readCalls_ = 0;
}

std::vector<BotRequestRecord> BotFrontEnd::Record() const {
  std::lock_guard<std::mutex> guard(lock_);
  return record_.Entries();
}

DWORD BotFrontEnd::ScsiPassThrough(standin::ScsiRequest& request) {
  std::lock_guard<std::mutex> guard(lock_);
  BotRequestRecord& entry = recorded_;
  entry.cdb.assign(request.cdb, request.cdb + request.cdbLength);
  entry.targetId = request.targetId;
  entry.dataIn = request.dataIn;
  entry.length = request.dataLength;
  entry.timeoutSeconds = request.timeoutSeconds;
  entry.data.clear();
  entry.result = Handle(request, entry);
  entry.scsiStatus = request.scsiStatus;
  const DWORD result = entry.result;
  record_.PushCopy(entry);
  return result;
}

DWORD BotFrontEnd::Handle(standin::ScsiRequest& request, BotRequestRecord& entry) {
  const bool isWrite = request.cdbLength >= 2 && request.cdb[0] == kVendorCommand && request.cdb[1] == kWriteFrame;
  const bool isRead = request.cdbLength >= 2 && request.cdb[0] == kVendorCommand && request.cdb[1] == kReadFrame;
  if (!isWrite && !isRead) {
    RefuseCommand(request, kInvalidOperationCode);
    return ERROR_SUCCESS;
  }
  if (request.dataIn != isRead || request.data == nullptr) {
    RefuseCommand(request, kInvalidFieldInCdb);
    return ERROR_SUCCESS;
  }

  if (isWrite) {
    if (writeCalls_++ < faults_.write.count) return faults_.write.error;
    entry.data.assign(request.data, request.data + request.dataLength);
    TakeCommand(request.data, request.dataLength);
    request.transferred = request.dataLength;
    if (faults_.detachAfterCommand) DetachLocked();
    return ERROR_SUCCESS;
  }
  if (readCalls_++ < faults_.read.count) return faults_.read.error;
  DeliverReply(request, entry);
  return ERROR_SUCCESS;
}

void BotFrontEnd::TakeCommand(const uint8_t* frame, uint32_t size) {
  if (size >= kFrameHeader && frame[0] == kCommandTag && 256u * frame[1] + frame[2] == size - kFrameHeader)
    token_->TransmitInto(std::span(frame + kFrameHeader, size - kFrameHeader), reply_);
  else
    reply_.assign(std::begin(kBadFrameReply), std::end(kBadFrameReply));
  // A frame cannot announce more than its 16-bit length says.
  const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(reply_.size()), kMaxFrameData);
  replyFrame_.assign({kReplyTag, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)});
  replyFrame_.insert(replyFrame_.end(), reply_.begin(), reply_.begin() + length);
}

// The frame delivered is built in the record's own buffer.
void BotFrontEnd::DeliverReply(standin::ScsiRequest& request, BotRequestRecord& entry) {
  std::vector<uint8_t>& frame = entry.data;
  frame.assign(replyFrame_.begin(), replyFrame_.end());
  if (!frame.empty() && faults_.replyTag) frame[0] = *faults_.replyTag;
  if (faults_.cutReplyFrameTo && frame.size() > *faults_.cutReplyFrameTo) frame.resize(*faults_.cutReplyFrameTo);
  if (frame.size() > request.dataLength) frame.resize(request.dataLength);
  if (faults_.fullReadTransfer) frame.resize(request.dataLength, 0);
  std::copy(frame.begin(), frame.end(), request.data);
  request.transferred = static_cast<uint32_t>(frame.size());
}

std::string BotDevicePath(BotInterface kind, unsigned instance, const std::string& vendor) {
  const bool disk = kind == BotInterface::kDisk;
  char serial[16];
  std::snprintf(serial, sizeof serial, "%04u", instance);
  return std::string("\\\\?\\usbstor#") + (disk ? "disk" : "cdrom") + "&ven_" + vendor + "&prod_token&rev_1.00#" +
         serial + "#{" + (disk ? "53f56307" : "53f56308") + "-b6bf-11d0-94f2-00a0c91efb8b}";
}

}  // namespace sim
