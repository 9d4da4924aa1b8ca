#include "sim/wine/relay.h"

#include <algorithm>

namespace wine_tokens {

namespace {

constexpr uint8_t kCommandTag = 0x43;
constexpr uint8_t kReplyTag = 0x52;
constexpr size_t kRecordSize = 76;
constexpr size_t kInfoBlockSize = 32;

std::vector<uint8_t> Status(uint16_t sw, std::vector<uint8_t> data = {}) {
  data.push_back(static_cast<uint8_t>(sw >> 8));
  data.push_back(static_cast<uint8_t>(sw));
  return data;
}

std::vector<uint8_t> Frame(uint8_t tag, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> frame = {tag, static_cast<uint8_t>(bytes.size() >> 8), static_cast<uint8_t>(bytes.size())};
  frame.insert(frame.end(), bytes.begin(), bytes.end());
  return frame;
}

bool ReadAll(HANDLE pipe, uint8_t* bytes, DWORD length) {
  while (length > 0) {
    DWORD n = 0;
    if (!ReadFile(pipe, bytes, length, &n, nullptr) || n == 0) return false;
    bytes += n;
    length -= n;
  }
  return true;
}

HANDLE NewInstance() {
  return CreateNamedPipeA(kRelayPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

}  // namespace

// Extended-length commands: CLA INS P1 P2, then 00 and a 16-bit Lc or Le.
std::vector<uint8_t> KeyCheckAnswer(const KeyCheckTokenConfig& config, const std::vector<uint8_t>& apdu) {
  if (apdu.size() < 7) return Status(0x6700);
  const uint8_t cla = apdu[0];
  const uint8_t ins = apdu[1];
  const size_t le = 256u * apdu[5] + apdu[6];
  if (cla == 0x00 && ins == 0xA4) {
    if (apdu.size() < 9) return Status(0x6700);
    const uint16_t file = static_cast<uint16_t>(256u * apdu[7] + apdu[8]);
    if (file == 0xDF01) return Status(config.selectStatus);
    return Status(file == 0x0001 ? 0x9000 : 0x6A82);
  }
  if (cla == 0x00 && ins == 0xB0) {
    std::vector<uint8_t> record(kRecordSize, 0);
    const size_t nameLength = std::min(config.name.size(), kRecordSize - 5);
    record[4] = static_cast<uint8_t>(nameLength);
    std::copy_n(config.name.begin(), nameLength, record.begin() + 5);
    const size_t offset = 256u * (apdu[2] & 0x7F) + apdu[3];
    if (offset > record.size()) return Status(0x6B00);
    const size_t n = std::min(le, record.size() - offset);
    return Status(0x9000, std::vector<uint8_t>(record.begin() + static_cast<ptrdiff_t>(offset),
                                               record.begin() + static_cast<ptrdiff_t>(offset + n)));
  }
  if (cla == 0x80 && ins == 0x32) {
    if (le != kInfoBlockSize) return Status(0x6C00 | kInfoBlockSize);
    std::vector<uint8_t> block(kInfoBlockSize, 0);
    block[0] = apdu[3];
    return Status(0x9000, block);  // byte 17 is 0: no line protection
  }
  return Status(0x6D00);
}

void LocalTokens::Set(uint16_t token, KeyCheckTokenConfig config) {
  const std::lock_guard<std::mutex> hold(lock_);
  tokens_[token] = std::move(config);
}

std::vector<uint8_t> LocalTokens::Exchange(uint16_t token, const std::vector<uint8_t>& commandFrame) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (commandFrame.size() < 3 || commandFrame[0] != kCommandTag) return Frame(kReplyTag, Status(0x6F00));
  const size_t length = std::min<size_t>(256u * commandFrame[1] + commandFrame[2], commandFrame.size() - 3);
  std::vector<uint8_t> apdu(commandFrame.begin() + 3, commandFrame.begin() + 3 + static_cast<ptrdiff_t>(length));
  const auto found = tokens_.find(token);
  std::vector<uint8_t> reply = found != tokens_.end() ? KeyCheckAnswer(found->second, apdu) : Status(0x6F00);
  trace_.push_back({token, apdu, reply});
  return Frame(kReplyTag, reply);
}

std::vector<LocalTokens::Exchanged> LocalTokens::Trace() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return trace_;
}

std::unique_ptr<PipeRelay> PipeRelay::Start(FrameBackend& backend, std::string& error) {
  std::unique_ptr<PipeRelay> relay(new PipeRelay(backend));
  relay->listening_ = NewInstance();
  if (relay->listening_ == INVALID_HANDLE_VALUE) {
    error = "CreateNamedPipeA failed: error " + std::to_string(GetLastError());
    return nullptr;
  }
  relay->acceptor_ = std::thread([r = relay.get()] { r->Accept(); });
  return relay;
}

PipeRelay::~PipeRelay() { Stop(); }

// A new instance listens before a connection is served, so that a second
// driver request finds one.
void PipeRelay::Accept() {
  while (!stopping_) {
    HANDLE pipe = listening_;
    const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (stopping_) {
      CloseHandle(pipe);
      listening_ = INVALID_HANDLE_VALUE;
      break;
    }
    listening_ = NewInstance();
    if (connected) {
      const std::lock_guard<std::mutex> hold(lock_);
      connections_.emplace_back([this, pipe] { Serve(pipe); });
    } else {
      CloseHandle(pipe);
    }
    if (listening_ == INVALID_HANDLE_VALUE) break;
  }
}

void PipeRelay::Serve(HANDLE pipe) {
  uint8_t header[6] = {};
  std::vector<uint8_t> frame;
  if (ReadAll(pipe, header, sizeof header) && header[0] == kRelayVersion &&
      header[1] == kHidFrame) {
    const uint16_t token = static_cast<uint16_t>(256u * header[2] + header[3]);
    const size_t length = 256u * header[4] + header[5];
    frame.resize(length);
    if (length <= kFrameArea + 3 && ReadAll(pipe, frame.data(), static_cast<DWORD>(length))) {
      const std::vector<uint8_t> reply = backend_.Exchange(token, frame);
      std::vector<uint8_t> message = {static_cast<uint8_t>(reply.size() >> 8), static_cast<uint8_t>(reply.size())};
      message.insert(message.end(), reply.begin(), reply.end());
      DWORD written = 0;
      WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
      FlushFileBuffers(pipe);
    }
  }
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
}

// A connection of our own wakes the acceptor.
void PipeRelay::Stop() {
  if (stopping_.exchange(true)) return;
  HANDLE wake = CreateFileA(kRelayPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (acceptor_.joinable()) acceptor_.join();
  if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
  if (listening_ != INVALID_HANDLE_VALUE) CloseHandle(listening_);
  listening_ = INVALID_HANDLE_VALUE;
  const std::lock_guard<std::mutex> hold(lock_);
  for (std::thread& t : connections_) t.join();
  connections_.clear();
}

}  // namespace wine_tokens
