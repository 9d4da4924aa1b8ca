#include "sim/server/host/token_host.h"

#include <deque>

#include "sim/card/sim_token.h"
#include "sim/transport/bot_front_end.h"
#include "sim/transport/hid_front_end.h"

namespace sim::tokend {

// Records each exchange with the pid set for it; the device's lock guards it.
class TracedToken : public Token {
 public:
  explicit TracedToken(std::shared_ptr<SimToken> token) : token_(std::move(token)) {}

  std::vector<uint8_t> Transmit(const std::vector<uint8_t>& apdu) override {
    std::vector<uint8_t> reply = token_->Transmit(apdu);
    if (trace_.size() == kTraceCapacity) trace_.pop_front();
    trace_.push_back({pid_, apdu, reply});
    return reply;
  }

  void SetPid(uint32_t pid) { pid_ = pid; }
  SimToken& Inner() { return *token_; }
  std::vector<TraceRecord> Trace(bool clear, size_t budget, uint32_t& left) {
    std::vector<TraceRecord> records;
    size_t used = 0;
    for (const TraceRecord& record : trace_) {
      used += kTraceRecordHeader + record.command.size() + record.reply.size();
      if (used > budget) break;
      records.push_back(record);
    }
    if (clear) trace_.erase(trace_.begin(), trace_.begin() + static_cast<std::ptrdiff_t>(records.size()));
    left = static_cast<uint32_t>(trace_.size() - (clear ? 0 : records.size()));
    return records;
  }

 private:
  const std::shared_ptr<SimToken> token_;
  uint32_t pid_ = 0;
  std::deque<TraceRecord> trace_;
};

struct TokenHost::Served {
  DeviceInfo info;
  std::shared_ptr<TracedToken> token;
  std::shared_ptr<standin::Device> device;
  std::mutex lock;
};

TokenHost::TokenHost(const std::vector<TokenWorld>& tokens) {
  for (const TokenWorld& t : tokens) {
    if (t.transport == Transport::kPlugin) continue;
    auto served = std::make_unique<Served>();
    served->info.id = static_cast<uint16_t>(devices_.size());
    served->info.path = t.path;
    served->token = std::make_shared<TracedToken>(std::make_shared<SimToken>(t.token));
    if (t.transport == Transport::kHid || t.transport == Transport::kHidFeature) {
      auto front = std::make_shared<HidFrontEnd>(served->token, t.hid);
      front->SetFaults(t.hidFaults);
      served->device = front;
      served->info.deviceClass = DeviceClass::kHid;
      served->info.vendorId = t.hid.vendorId;
      served->info.productId = t.hid.productId;
      served->info.versionNumber = t.hid.versionNumber;
      served->info.inputReportLength = t.hid.inputReportLength;
      served->info.outputReportLength = t.hid.outputReportLength;
      served->info.featureReportLength = t.hid.featureReportLength;
    } else {
      auto front = std::make_shared<BotFrontEnd>(served->token);
      front->SetFaults(t.botFaults);
      served->device = front;
      served->info.deviceClass = t.transport == Transport::kDisk ? DeviceClass::kDisk : DeviceClass::kCdrom;
    }
    devices_.push_back(std::move(served));
  }
}

TokenHost::~TokenHost() = default;

TokenHost::Served& TokenHost::Find(uint16_t id) const {
  if (id >= devices_.size()) throw ProtocolError(ErrorCode::kNoSuchDevice, "no device " + std::to_string(id));
  return *devices_[id];
}

std::vector<DeviceInfo> TokenHost::Devices() const {
  std::vector<DeviceInfo> list;
  for (const auto& served : devices_) {
    std::lock_guard<std::mutex> guard(served->lock);
    list.push_back(served->info);
  }
  return list;
}

namespace {

void CheckTransport(const DeviceInfo& info, bool wantHid) {
  if ((info.deviceClass == DeviceClass::kHid) != wantHid)
    throw ProtocolError(ErrorCode::kWrongTransport, "device " + std::to_string(info.id) + " has another transport");
}

}  // namespace

DWORD TokenHost::Exchange(uint16_t id, uint32_t pid, bool wantHid,
                          const std::function<DWORD(standin::Device&)>& call) {
  Served& served = Find(id);
  std::lock_guard<std::mutex> guard(served.lock);
  CheckTransport(served.info, wantHid);
  if (!served.info.present) return ERROR_DEVICE_NOT_CONNECTED;
  served.token->SetPid(pid);
  return call(*served.device);
}

uint32_t TokenHost::OpenHandle(uint16_t id) {
  Served& served = Find(id);
  std::lock_guard<std::mutex> guard(served.lock);
  CheckTransport(served.info, true);
  return served.device->Open();
}

void TokenHost::CloseHandle(uint16_t id, uint32_t handle) {
  Served& served = Find(id);
  std::lock_guard<std::mutex> guard(served.lock);
  served.device->Close(handle);
}

void TokenHost::Plug(uint16_t id, bool present) {
  Served& served = Find(id);
  std::lock_guard<std::mutex> guard(served.lock);
  served.info.present = present;
}

void TokenHost::Reset(uint16_t id) {
  Served& served = Find(id);
  std::lock_guard<std::mutex> guard(served.lock);
  served.token->Inner().Reset();
}

std::vector<TraceRecord> TokenHost::Trace(uint16_t id, bool clear, size_t budget, uint32_t& left) {
  Served& served = Find(id);
  std::lock_guard<std::mutex> guard(served.lock);
  return served.token->Trace(clear, budget, left);
}

}  // namespace sim::tokend
