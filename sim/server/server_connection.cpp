/*
 * Opens a Unix stream socket to the token server, greets it, and then carries one framed request
 * and its reply at a time. The other methods build a body and go through Call, which holds the
 * lock from the write to the end of the read, so a reply belongs to the request just sent. Once a
 * write or read fails, the descriptor is set to -1 and later calls throw at once.
 */
#include "sim/server/server_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace sim::tokend {

ServerConnection::ServerConnection(const std::string& path, uint32_t pid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("the socket path is too long");
  // The size check above leaves room for the terminating zero, which the extra byte copies.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Taken before close, which may change errno.
    const std::string why = std::strerror(errno);
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot connect (" + why + ")");
  }
  reader_ = std::make_unique<FrameReader>(fd_);
  try {
    const std::vector<uint8_t> body = Call(Message::kHello, Writer().U16(kProtocolVersion).U32(pid).Bytes());
    Reader reply(body);
    if (reply.U16() != kProtocolVersion) throw std::runtime_error("the server speaks another version");
  } catch (...) {
    // A constructor that throws gets no destructor call, so the socket has to be closed here.
    close(fd_);
    throw;
  }
}

ServerConnection::~ServerConnection() {
  if (fd_ >= 0) close(fd_);
}

std::vector<uint8_t> ServerConnection::Call(Message type, const std::vector<uint8_t>& body) {
  std::lock_guard<std::mutex> guard(lock_);
  if (fd_ < 0) throw std::runtime_error("the connection to the server is lost");
  Frame reply;
  if (!WriteFrame(fd_, static_cast<uint8_t>(type), body) || reader_->Read(reply) != FrameStatus::kOk) {
    close(fd_);
    fd_ = -1;
    throw std::runtime_error("the connection to the server is lost");
  }
  if (reply.type == static_cast<uint8_t>(Message::kError)) {
    Reader in(reply.body);
    const auto code = static_cast<ErrorCode>(in.U16());
    const std::vector<uint8_t> text = in.Counted();
    throw ProtocolError(code, std::string(text.begin(), text.end()));
  }
  // A good reply repeats the request's type with kReplyBit set.
  if (reply.type != (static_cast<uint8_t>(type) | kReplyBit)) throw std::runtime_error("a reply of another type");
  return reply.body;
}

std::vector<DeviceInfo> ServerConnection::List() {
  const std::vector<uint8_t> body = Call(Message::kList, {});
  Reader in(body);
  std::vector<DeviceInfo> devices(in.U16());
  // Entries lie back to back after the count, so each GetDevice call must start where the last one
  // stopped.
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
  // With clear, each call removes what it returned, so 10 records at 4 a reply take three calls,
  // with left at 6, 2 and 0. Without clear a second call would return the same oldest records, so
  // one reply is all that is read.
  do {
    const std::vector<uint8_t> body = Call(Message::kTrace, Writer().U16(id).U8(clear ? 1 : 0).Bytes());
    Reader in(body);
    left = in.U32();
    const uint32_t count = in.U32();
    for (uint32_t i = 0; i < count; ++i) records.push_back(GetTrace(in));
    // Ends the loop when the server reports records left but sends none, which would otherwise
    // repeat forever.
    if (count == 0) break;
  } while (clear && left > 0);
  return records;
}

}  // namespace sim::tokend
