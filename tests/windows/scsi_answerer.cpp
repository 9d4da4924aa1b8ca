#include "scsi_answerer.h"

#include <algorithm>

#include "sim/server/protocol.h"

namespace testing_support::bot {

namespace {

using sim::tokend::ErrorCode;
using sim::tokend::Message;

constexpr uint8_t kReplyType = static_cast<uint8_t>(Message::kScsi) | sim::tokend::kReplyBit;

// A byte pipe may return fewer bytes than asked for, so this reads on until length is reached.
// False means the client left or the read failed before that.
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
  return CreateNamedPipeA(sim::wine::kRelayPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

std::vector<uint8_t> ErrorMessage(ErrorCode code, const std::string& text) {
  std::vector<uint8_t> message = {static_cast<uint8_t>(Message::kError)};
  const std::vector<uint8_t> body = sim::tokend::ErrorBody(code, text);
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

// A tag, the length in two bytes with the high byte first, then the bytes: 9 bytes tagged 'C' give
// 43 00 09 and a 12-byte frame.
std::vector<uint8_t> Frame(uint8_t tag, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> frame = {tag, static_cast<uint8_t>(bytes.size() >> 8), static_cast<uint8_t>(bytes.size())};
  frame.insert(frame.end(), bytes.begin(), bytes.end());
  return frame;
}

}  // namespace

std::vector<uint8_t> ScsiReply(uint32_t result, uint8_t scsiStatus, uint32_t moved, const std::vector<uint8_t>& sense,
                               const std::vector<uint8_t>& dataIn) {
  sim::tokend::Writer body;
  body.U8(kReplyType).U32(result).U8(scsiStatus).U32(moved).Counted(sense).Raw(dataIn);
  return body.Bytes();
}

std::vector<uint8_t> KeyCheckScsiToken::Answer(const ScsiRequest& request) {
  const bool vendor = request.cdb.size() >= 2 && request.cdb[0] == 0xFA;
  if (vendor && request.cdb[1] == 0x3A && !request.dataIn) {
    const std::vector<uint8_t>& frame = request.dataOut;
    std::vector<uint8_t> apdu;
    // The length field must match the bytes after the three-byte header exactly. Otherwise the
    // command stays empty and is still passed on, so that a reply frame exists in either case.
    if (frame.size() >= 3 && frame[0] == 'C' && 256u * frame[1] + frame[2] == frame.size() - 3)
      apdu.assign(frame.begin() + 3, frame.end());
    replyFrame_ = Frame('R', KeyCheckAnswer(config_, apdu));
    return ScsiReply(0, 0, request.length, {}, {});
  }
  if (vendor && request.cdb[1] == 0x08 && request.dataIn) {
    // A read shorter than the frame gets its beginning, and the next read starts at the beginning
    // again, as the frame is kept until another command replaces it. Before the first command the
    // frame is empty and 0 bytes are moved.
    const size_t n = std::min<size_t>(replyFrame_.size(), request.length);
    return ScsiReply(0, 0, static_cast<uint32_t>(n), {}, {replyFrame_.begin(), replyFrame_.begin() + n});
  }
  std::vector<uint8_t> sense(18, 0);
  sense[0] = 0x70;
  sense[2] = 0x05;  // illegal request
  // The count of sense bytes after this one: 18 in all, less the first 8.
  sense[7] = 10;
  sense[12] = 0x20;  // invalid operation code
  return ScsiReply(0, 0x02, 0, sense, {});
}

std::unique_ptr<ScsiAnswerer> ScsiAnswerer::Start(std::string& error) {
  std::unique_ptr<ScsiAnswerer> answerer(new ScsiAnswerer);
  // Created before the thread starts, so that a client can connect as soon as Start returns and a
  // failure can be reported here.
  answerer->listening_ = NewInstance();
  if (answerer->listening_ == INVALID_HANDLE_VALUE) {
    error = "CreateNamedPipeA failed: error " + std::to_string(GetLastError());
    return nullptr;
  }
  answerer->acceptor_ = std::thread([a = answerer.get()] { a->Accept(); });
  return answerer;
}

// A connection of our own wakes the acceptor.
ScsiAnswerer::~ScsiAnswerer() {
  stopping_ = true;
  HANDLE wake =
      CreateFileA(sim::wine::kRelayPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (acceptor_.joinable()) acceptor_.join();
  if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
  if (listening_ != INVALID_HANDLE_VALUE) CloseHandle(listening_);
}

void ScsiAnswerer::SetAnswer(ScsiAnswer answer) {
  const std::lock_guard<std::mutex> hold(lock_);
  answer_ = std::move(answer);
}

std::vector<ScsiRequest> ScsiAnswerer::Requests() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

// The driver host sends one request at a time; a new instance listens before
// a connection is served all the same.
void ScsiAnswerer::Accept() {
  while (!stopping_) {
    HANDLE pipe = listening_;
    // A client may connect between the creation of the instance and this call, which then fails
    // with ERROR_PIPE_CONNECTED although the connection is good.
    const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    listening_ = stopping_ ? INVALID_HANDLE_VALUE : NewInstance();
    if (connected && !stopping_) Serve(pipe);
    CloseHandle(pipe);
    if (listening_ == INVALID_HANDLE_VALUE) break;
  }
}

void ScsiAnswerer::Serve(HANDLE pipe) {
  uint8_t prefix[4] = {};
  if (ReadAll(pipe, prefix, sizeof prefix)) {
    // The lowest byte comes first: 10 02 00 00 is 0x210, or 528 bytes. The cast keeps the top byte
    // from being shifted into the sign of an int.
    const DWORD length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<DWORD>(prefix[3]) << 24;
    std::vector<uint8_t> message(length);
    if (length > 0 && length <= sim::tokend::kMaxMessage && ReadAll(pipe, message.data(), length)) {
      const std::vector<uint8_t> reply = Reply(message);
      std::vector<uint8_t> out(4);
      for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(reply.size() >> (8 * i));
      out.insert(out.end(), reply.begin(), reply.end());
      DWORD written = 0;
      WriteFile(pipe, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
      // Waits until the client has read the reply, because disconnecting discards what is still
      // unread in the pipe.
      FlushFileBuffers(pipe);
    }
  }
  DisconnectNamedPipe(pipe);
}

std::vector<uint8_t> ScsiAnswerer::Reply(const std::vector<uint8_t>& message) {
  if (message[0] != static_cast<uint8_t>(Message::kScsi)) return ErrorMessage(ErrorCode::kUnknownMessage, "not SCSI");
  ScsiRequest request;
  try {
    sim::tokend::Reader in(message.data() + 1, message.size() - 1);
    request.device = in.U16();
    request.target = in.U8();
    request.dataIn = in.U8() == 1;
    request.length = in.U32();
    request.timeoutSeconds = in.U32();
    request.cdb = in.Counted();
    request.dataOut = in.Rest();
  } catch (const sim::tokend::ProtocolError& e) {
    return ErrorMessage(e.Code(), e.what());
  }
  // Requests that failed to parse have returned above and are not recorded. The answer runs with
  // the lock held, so it must not call SetAnswer or Requests.
  const std::lock_guard<std::mutex> hold(lock_);
  requests_.push_back(request);
  return answer_ ? answer_(request) : ErrorMessage(ErrorCode::kNoSuchDevice, "no answer");
}

}  // namespace testing_support::bot
