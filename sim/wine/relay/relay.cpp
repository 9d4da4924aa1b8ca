#include "sim/wine/relay/relay.h"

#include <cstdio>

#include "sim/server/protocol.h"

namespace sim::wine {

namespace tokend = sim::tokend;

namespace {

constexpr DWORD kStopStepMs = 10;

HANDLE NewInstance() {
  return CreateNamedPipeA(kRelayPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

std::vector<uint8_t> ErrorReply(tokend::ErrorCode code, const std::string& text) {
  return Encode(static_cast<uint8_t>(tokend::Message::kError), tokend::ErrorBody(code, text));
}

bool IsType(const std::vector<uint8_t>& message, tokend::Message type) {
  return TypeOf(message) == static_cast<uint8_t>(type);
}

}  // namespace

std::optional<std::vector<uint8_t>> ServerChannel::Call(const std::vector<uint8_t>& request) {
  const std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint8_t> reply;
  if (!lost_) lost_ = !WriteAll(out_, request) || in_.Next(reply) != ReadStatus::kOk;
  if (lost_) return std::nullopt;
  return reply;
}

bool Relay::Greet(std::string& error) {
  const auto reply =
      server_.Call(Encode(static_cast<uint8_t>(tokend::Message::kHello), tokend::Writer().U16(tokend::kProtocolVersion).U32(0).Bytes()));
  if (!reply) {
    error = "no token server on the standard input and output";
    return false;
  }
  if (TypeOf(*reply) != (static_cast<uint8_t>(tokend::Message::kHello) | tokend::kReplyBit)) {
    error = "the token server refused the hello";
    return false;
  }
  return true;
}

bool Relay::Sync() {
  const std::lock_guard<std::mutex> hold(syncing_);
  const auto reply = server_.Call(Encode(static_cast<uint8_t>(tokend::Message::kList), {}));
  if (!reply) return false;
  std::vector<tokend::DeviceInfo> list;
  try {
    const std::vector<uint8_t> body = BodyOf(*reply);
    tokend::Reader in(body);
    for (uint16_t count = in.U16(); count > 0; --count) list.push_back(tokend::GetDevice(in));
    in.End();
  } catch (const tokend::ProtocolError& bad) {
    std::fprintf(stderr, "velmora_token_relay: the device list: %s\n", bad.what());
    return true;
  }
  std::string problems;
  devices_.Follow(list, problems);
  if (!problems.empty()) std::fprintf(stderr, "%s", problems.c_str());
  return true;
}

std::optional<std::vector<uint8_t>> Relay::Answer(const std::vector<uint8_t>& request) {
  if (TypeOf(request) == kRelaySync) {
    if (!Sync()) return std::nullopt;
    return Encode(kRelaySync | tokend::kReplyBit, {});
  }
  auto reply = server_.Call(request);
  if (reply && (IsType(request, tokend::Message::kPlug) || IsType(request, tokend::Message::kUnplug)) && !Sync())
    return std::nullopt;
  return reply;
}

std::unique_ptr<PipeRelay> PipeRelay::Start(Answerer answer, std::string& error) {
  std::unique_ptr<PipeRelay> relay(new PipeRelay(std::move(answer)));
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
// request finds one.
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
      Reap(false);
      auto connection = std::make_unique<Connection>();
      Connection* c = connection.get();
      c->pipe = pipe;
      const std::lock_guard<std::mutex> hold(lock_);
      connections_.push_back(std::move(connection));
      c->thread = std::thread([this, c] {
        Serve(c->pipe);
        c->done = true;
      });
    } else {
      CloseHandle(pipe);
    }
    if (listening_ == INVALID_HANDLE_VALUE) break;
  }
}

// Requests and their replies until the peer closes the connection; one that
// ends inside its request, a request the server cannot answer any more, or
// one the relay refuses ends it (a refused length leaves the rest of the
// stream unread).
void PipeRelay::Serve(HANDLE pipe) {
  MessageReader requests(pipe);
  for (bool more = true; more && !stopping_;) {
    std::vector<uint8_t> request;
    std::optional<std::vector<uint8_t>> reply;
    switch (requests.Next(request)) {
      case ReadStatus::kOk:
        reply = answer_(request);
        break;
      case ReadStatus::kEmpty:
        reply = ErrorReply(tokend::ErrorCode::kShortMessage, "short message: a length of 0 leaves no type");
        more = false;
        break;
      case ReadStatus::kTooLong:
        reply = ErrorReply(tokend::ErrorCode::kTooLong, "message too long: at most " + std::to_string(tokend::kMaxMessage) +
                                                            " bytes");
        more = false;
        break;
      case ReadStatus::kClosed:
      case ReadStatus::kCutOff:
        more = false;
        break;
    }
    const bool sent = reply && WriteAll(pipe, *reply);
    more = more && sent;
    if (sent && !more) FlushFileBuffers(pipe);
  }
  DisconnectNamedPipe(pipe);
}

// A connection of our own wakes the acceptor.
void PipeRelay::Stop() {
  if (stopping_.exchange(true)) return;
  HANDLE wake = CreateFileA(kRelayPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (acceptor_.joinable()) acceptor_.join();
  if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
  if (listening_ != INVALID_HANDLE_VALUE) CloseHandle(listening_);
  listening_ = INVALID_HANDLE_VALUE;
  // A device's connection stays open: its read is cancelled until its thread
  // sees the stop (a read begun after a cancel needs another).
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      bool open = false;
      for (const auto& c : connections_)
        if (!c->done) {
          CancelIoEx(c->pipe, nullptr);
          open = true;
        }
      if (!open) break;
    }
    Sleep(kStopStepMs);
  }
  Reap(true);
}

void PipeRelay::Reap(bool all) {
  const std::lock_guard<std::mutex> hold(lock_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!all && !(*it)->done) {
      ++it;
      continue;
    }
    (*it)->thread.join();
    CloseHandle((*it)->pipe);
    it = connections_.erase(it);
  }
}

}  // namespace sim::wine
