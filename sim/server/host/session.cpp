#include "sim/server/host/session.h"

#include <unistd.h>

#include <set>
#include <utility>

#include "sim/server/frames.h"

namespace sim::tokend {
namespace {

constexpr uint32_t kMaxTransfer = 0xFFFF;
constexpr size_t kReplyRoom = kMaxMessage - 64;  // a reply's body, with room for its fixed fields

class Session {
 public:
  Session(uint32_t peerPid, TokenHost& host) : pid_(peerPid), host_(host) {}
  // The connection's handles end with it.
  ~Session() {
    for (const auto& [id, handle] : handles_) host_.CloseHandle(id, handle);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The reply body of one request; throws ProtocolError.
  std::vector<uint8_t> Answer(Message type, Reader& in) {
    if (type == Message::kHello) return Hello(in);
    if (!greeted_) throw ProtocolError(ErrorCode::kNoHello, "no hello yet");
    switch (type) {
      case Message::kList: return List(in);
      case Message::kSetFeature:
      case Message::kGetFeature:
      case Message::kWriteReport:
      case Message::kReadReport: return Hid(type, in);
      case Message::kOpenHandle:
      case Message::kCloseHandle:
      case Message::kFlushInput:
      case Message::kGetInputBuffers:
      case Message::kSetInputBuffers: return Handle(type, in);
      case Message::kScsi: return Scsi(in);
      case Message::kPlug:
      case Message::kUnplug:
      case Message::kReset: return Control(type, in);
      case Message::kTrace: return Trace(in);
      default: break;
    }
    throw ProtocolError(ErrorCode::kUnknownMessage, "unknown message type " + std::to_string(static_cast<int>(type)));
  }

  uint32_t Pid() const { return pid_; }

 private:
  std::vector<uint8_t> Hello(Reader& in) {
    if (greeted_) throw ProtocolError(ErrorCode::kNoHello, "a second hello");
    const uint16_t version = in.U16();
    const uint32_t pid = in.U32();
    in.End();
    if (version != kProtocolVersion)
      throw ProtocolError(ErrorCode::kBadVersion, "version " + std::to_string(version) + " is not served (this server speaks " +
                                                   std::to_string(kProtocolVersion) + ")");
    if (pid != 0) pid_ = pid;
    greeted_ = true;
    return Writer().U16(kProtocolVersion).U32(static_cast<uint32_t>(getpid())).Bytes();
  }

  std::vector<uint8_t> List(Reader& in) {
    in.End();
    const std::vector<DeviceInfo> devices = host_.Devices();
    Writer out;
    out.U16(static_cast<uint16_t>(devices.size()));
    for (const DeviceInfo& device : devices) PutDevice(out, device);
    return out.Bytes();
  }

  std::vector<uint8_t> Hid(Message type, Reader& in) {
    const uint16_t id = in.U16();
    Writer out;
    if (type == Message::kReadReport) {
      const uint32_t handle = in.U32();
      const uint32_t size = in.U32();
      in.End();
      if (size == 0 || size > kMaxTransfer) throw ProtocolError(ErrorCode::kBadField, "a report size from 1 to 65535");
      CheckHandle(id, handle);
      std::vector<uint8_t> report(size);
      DWORD moved = 0;
      const DWORD result = host_.Exchange(id, pid_, true, [&](standin::Device& d) {
        return d.Read(handle, report.data(), size, &moved);
      });
      report.resize(result == ERROR_SUCCESS ? std::min<DWORD>(moved, size) : 0);
      return out.U32(result).U32(moved).Raw(report).Bytes();
    }
    std::vector<uint8_t> report = in.Rest();
    if (report.empty() || report.size() > kMaxTransfer)
      throw ProtocolError(ErrorCode::kBadField, "a report of 1 to 65535 bytes");
    const auto size = static_cast<DWORD>(report.size());
    DWORD moved = 0;
    const DWORD result = host_.Exchange(id, pid_, true, [&](standin::Device& d) {
      if (type == Message::kSetFeature) return d.SetFeature(report.data(), size);
      if (type == Message::kGetFeature) return d.GetFeature(report.data(), size);
      return d.Write(report.data(), size, &moved);
    });
    out.U32(result);
    if (type == Message::kWriteReport) out.U32(moved);
    if (type == Message::kGetFeature && result == ERROR_SUCCESS) out.Raw(report);
    return out.Bytes();
  }

  // A handle's own requests: its input-report queue, its end.
  std::vector<uint8_t> Handle(Message type, Reader& in) {
    const uint16_t id = in.U16();
    if (type == Message::kOpenHandle) {
      in.End();
      const uint32_t handle = host_.OpenHandle(id);
      handles_.emplace(id, handle);
      return Writer().U32(ERROR_SUCCESS).U32(handle).Bytes();
    }
    const uint32_t handle = in.U32();
    const uint32_t count = type == Message::kSetInputBuffers ? in.U32() : 0;
    in.End();
    CheckHandle(id, handle);
    if (type == Message::kCloseHandle) {
      host_.CloseHandle(id, handle);
      handles_.erase({id, handle});
      return Writer().U32(ERROR_SUCCESS).Bytes();
    }
    ULONG depth = 0;
    const DWORD result = host_.Exchange(id, pid_, true, [&](standin::Device& d) {
      if (type == Message::kFlushInput) return d.FlushInput(handle);
      if (type == Message::kGetInputBuffers) return d.GetInputBuffers(handle, &depth);
      return d.SetInputBuffers(handle, count);
    });
    Writer out;
    out.U32(result);
    if (type == Message::kGetInputBuffers) out.U32(depth);
    return out.Bytes();
  }

  // Only the connection that opened a handle uses it.
  void CheckHandle(uint16_t id, uint32_t handle) const {
    if (handles_.count({id, handle}) == 0)
      throw ProtocolError(ErrorCode::kBadField, "no handle " + std::to_string(handle) + " of device " +
                                                    std::to_string(id) + " on this connection");
  }

  std::vector<uint8_t> Scsi(Reader& in) {
    const uint16_t id = in.U16();
    standin::ScsiRequest request;
    request.targetId = in.U8();
    request.dataIn = in.U8() != 0;
    request.dataLength = in.U32();
    request.timeoutSeconds = in.U32();
    const std::vector<uint8_t> cdb = in.Counted();
    if (cdb.empty() || cdb.size() > 255) throw ProtocolError(ErrorCode::kBadField, "a CDB of 1 to 255 bytes");
    if (request.dataLength > kMaxTransfer) throw ProtocolError(ErrorCode::kBadField, "a transfer of at most 65535 bytes");
    std::vector<uint8_t> data = request.dataIn ? std::vector<uint8_t>(request.dataLength) : in.Raw(request.dataLength);
    in.End();
    data.reserve(1);  // the device sees a buffer even for a transfer of 0 bytes
    request.cdb = cdb.data();
    request.cdbLength = static_cast<uint8_t>(cdb.size());
    request.data = data.data();
    const DWORD result = host_.Exchange(id, pid_, false, [&](standin::Device& d) { return d.ScsiPassThrough(request); });
    Writer out;
    out.U32(result).U8(request.scsiStatus).U32(request.transferred);
    out.Counted(request.sense, std::min<uint32_t>(request.senseLength, sizeof request.sense));
    if (request.dataIn && result == ERROR_SUCCESS) out.Raw(data.data(), std::min(request.transferred, request.dataLength));
    return out.Bytes();
  }

  std::vector<uint8_t> Control(Message type, Reader& in) {
    const uint16_t id = in.U16();
    in.End();
    if (type == Message::kReset)
      host_.Reset(id);
    else
      host_.Plug(id, type == Message::kPlug);
    return {};
  }

  std::vector<uint8_t> Trace(Reader& in) {
    const uint16_t id = in.U16();
    const uint8_t flags = in.U8();
    in.End();
    uint32_t left = 0;
    const std::vector<TraceRecord> records = host_.Trace(id, (flags & 1) != 0, kReplyRoom, left);
    Writer out;
    out.U32(left).U32(static_cast<uint32_t>(records.size()));
    for (const TraceRecord& record : records) PutTrace(out, record);
    return out.Bytes();
  }

  uint32_t pid_;
  TokenHost& host_;
  bool greeted_ = false;
  std::set<std::pair<uint16_t, uint32_t>> handles_;  // device id, handle
};

bool SendError(int fd, ErrorCode code, const std::string& text) {
  return WriteFrame(fd, static_cast<uint8_t>(Message::kError), ErrorBody(code, text));
}

}  // namespace

void ServeConnection(int fd, uint32_t peerPid, TokenHost& host, const LogLine& log) {
  Session session(peerPid, host);
  const std::string who = "client " + std::to_string(peerPid) + ": ";
  FrameReader reader(fd);
  for (;;) {
    Frame frame;
    const FrameStatus status = reader.Read(frame);
    if (status == FrameStatus::kClosed) return;
    if (status == FrameStatus::kCutOff) {
      log(who + "left inside a message");
      return;
    }
    if (status == FrameStatus::kEmpty) {
      log(who + "empty message");
      if (!SendError(fd, ErrorCode::kShortMessage, "short message: a length of 0 leaves no type")) return;
      continue;
    }
    if (status == FrameStatus::kTooLong) {
      const std::string text = "message too long: " + std::to_string(frame.length) + " bytes announced, at most " +
                               std::to_string(kMaxMessage);
      log(who + text + "; connection closed");
      SendError(fd, ErrorCode::kTooLong, text);
      return;
    }
    Reader in(frame.body);
    std::vector<uint8_t> reply;
    try {
      reply = session.Answer(static_cast<Message>(frame.type), in);
    } catch (const ProtocolError& bad) {
      log(who + bad.what());
      if (!SendError(fd, bad.Code(), bad.what())) return;
      continue;
    }
    if (!WriteFrame(fd, frame.type | kReplyBit, reply)) {
      log(who + "left before its reply");
      return;
    }
  }
}

}  // namespace sim::tokend
