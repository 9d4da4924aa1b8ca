#include "sim/server/client/server_connection.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::tokend {

ServerConnection::ServerConnection(const std::string& path, uint32_t pid, std::chrono::milliseconds timeout)
    : path_(path), pid_(pid), timeout_(timeout) {
  std::lock_guard<std::mutex> guard(lock_);
  ConnectLocked();
}

ServerConnection::~ServerConnection() {
  if (fd_ >= 0) close(fd_);
}

void ServerConnection::ConnectLocked() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("the socket path is too long");
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A request that cannot even be sent within the time is lost as well.
  const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(timeout_).count();
  const timeval limit{static_cast<time_t>(micro / 1000000), static_cast<suseconds_t>(micro % 1000000)};
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string why = std::strerror(errno);
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot connect (" + why + ")");
  }
  fd_ = fd;
  reader_ = std::make_unique<FrameReader>(fd_, timeout_);
  greeted_ = false;
  try {
    const std::vector<uint8_t> body = CallLocked(Message::kHello, Writer().U16(kProtocolVersion).U32(pid_).Bytes());
    Reader reply(body);
    if (reply.U16() != kProtocolVersion) throw std::runtime_error("the server speaks another version");
  } catch (...) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    throw;
  }
  greeted_ = true;
  ++generation_;
}

// One line for a server that was serving; a connection that never got its
// hello answered only fails.
void ServerConnection::LoseLocked(const std::string& why) {
  close(fd_);
  fd_ = -1;
  if (greeted_) {
    const std::string line = "token server " + path_ + ": " + why + "; its devices are unplugged until it is back\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  }
  greeted_ = false;
  throw std::runtime_error("the connection to the server is lost");
}

std::vector<uint8_t> ServerConnection::Call(Message type, const std::vector<uint8_t>& body) {
  std::lock_guard<std::mutex> guard(lock_);
  return CallLocked(type, body);
}

std::vector<uint8_t> ServerConnection::CallLocked(Message type, const std::vector<uint8_t>& body) {
  if (fd_ < 0) throw std::runtime_error("the connection to the server is lost");
  const std::string waited = "no answer within " + std::to_string(timeout_.count()) + " ms";
  if (!WriteFrame(fd_, static_cast<uint8_t>(type), body))
    LoseLocked(errno == EAGAIN || errno == EWOULDBLOCK ? waited : "the connection ended");
  Frame reply;
  switch (reader_->Read(reply)) {
    case FrameStatus::kOk: break;
    case FrameStatus::kTimedOut: LoseLocked(waited);
    case FrameStatus::kTooLong: LoseLocked("a reply longer than any message");
    default: LoseLocked("the connection ended");
  }
  if (reply.type == static_cast<uint8_t>(Message::kError)) {
    Reader in(reply.body);
    const auto code = static_cast<ErrorCode>(in.U16());
    const std::vector<uint8_t> text = in.Counted();
    throw ProtocolError(code, std::string(text.begin(), text.end()));
  }
  if (reply.type != (static_cast<uint8_t>(type) | kReplyBit)) throw std::runtime_error("a reply of another type");
  return reply.body;
}

bool ServerConnection::Reconnect() {
  std::lock_guard<std::mutex> guard(lock_);
  if (fd_ >= 0) return true;
  try {
    ConnectLocked();
  } catch (const std::exception&) {
    return false;
  }
  return fd_ >= 0;
}

unsigned ServerConnection::Generation() {
  std::lock_guard<std::mutex> guard(lock_);
  return generation_;
}

std::vector<DeviceInfo> ServerConnection::List() {
  const std::vector<uint8_t> body = Call(Message::kList, {});
  Reader in(body);
  std::vector<DeviceInfo> devices(in.U16());
  for (DeviceInfo& device : devices) device = GetDevice(in);
  return devices;
}

void ServerConnection::Plug(uint16_t id, bool present) {
  Call(present ? Message::kPlug : Message::kUnplug, Writer().U16(id).Bytes());
}

void ServerConnection::Reset(uint16_t id) { Call(Message::kReset, Writer().U16(id).Bytes()); }

std::vector<TraceRecord> ServerConnection::Trace(uint16_t id, bool clear) {
  std::vector<TraceRecord> records;
  uint32_t left = 0;
  do {
    const std::vector<uint8_t> body = Call(Message::kTrace, Writer().U16(id).U8(clear ? 1 : 0).Bytes());
    Reader in(body);
    left = in.U32();
    const uint32_t count = in.U32();
    for (uint32_t i = 0; i < count; ++i) records.push_back(GetTrace(in));
    if (count == 0) break;
  } while (clear && left > 0);
  return records;
}

}  // namespace sim::tokend
