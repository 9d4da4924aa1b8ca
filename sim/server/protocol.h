// The token server's wire format (docs/token-server.md): every message is a
// 32-bit little-endian length, then a type byte and its body. Integers are
// little-endian. Replies carry the request's type with the top bit set, or
// kError. Shared by the server and the stand-in's client; the constants
// live in wire.h, which the Windows drivers include too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/server/wire.h"

namespace sim::tokend {

constexpr uint16_t kProtocolVersion = 2;
// The most a length prefix may announce (type byte and body).
constexpr uint32_t kMaxMessage = 0x20000;
// The most exchanges a device's trace keeps; older ones are dropped first.
constexpr size_t kTraceCapacity = 4096;
// A trace record's bytes besides its command and reply: pid and two counts.
constexpr size_t kTraceRecordHeader = 8;

enum class Message : uint8_t {
  kHello = TOKEND_HELLO,
  kList = TOKEND_LIST,
  kSetFeature = TOKEND_SET_FEATURE,
  kGetFeature = TOKEND_GET_FEATURE,
  kWriteReport = TOKEND_WRITE_REPORT,
  kReadReport = TOKEND_READ_REPORT,
  kOpenHandle = TOKEND_OPEN_HANDLE,
  kCloseHandle = TOKEND_CLOSE_HANDLE,
  kFlushInput = TOKEND_FLUSH_INPUT,
  kGetInputBuffers = TOKEND_GET_INPUT_BUFFERS,
  kSetInputBuffers = TOKEND_SET_INPUT_BUFFERS,
  kScsi = TOKEND_SCSI,
  kPlug = TOKEND_PLUG,
  kUnplug = TOKEND_UNPLUG,
  kReset = TOKEND_RESET,
  kTrace = TOKEND_TRACE,
  kError = TOKEND_ERROR,
};
constexpr uint8_t kReplyBit = TOKEND_REPLY_BIT;

enum class ErrorCode : uint16_t {
  kShortMessage = 1,   // the body ends before its last field
  kLongMessage = 2,    // bytes behind the last field
  kUnknownMessage = 3,
  kTooLong = 4,        // the length prefix exceeds kMaxMessage; the server closes the connection
  kNoHello = 5,        // a request before the hello, or a second hello
  kBadVersion = 6,
  kNoSuchDevice = 7,
  kWrongTransport = 8, // a HID request to a mass-storage device, or the reverse
  kBadField = 9,       // a field out of its range
  kRefused = 10,       // the client runs as another user
};

enum class DeviceClass : uint8_t { kHid = 1, kDisk = 2, kCdrom = 3 };

struct DeviceInfo {
  uint16_t id = 0;
  DeviceClass deviceClass = DeviceClass::kHid;
  bool present = true;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t versionNumber = 0;
  uint16_t inputReportLength = 0;
  uint16_t outputReportLength = 0;
  uint16_t featureReportLength = 0;
  std::string path;
};

// One APDU exchange as the token saw it, with the client process that sent it.
struct TraceRecord {
  uint32_t pid = 0;
  std::vector<uint8_t> command;
  std::vector<uint8_t> reply;
};

// An error with its code: a request the server refuses, or the error reply
// that a client receives.
class ProtocolError : public std::runtime_error {
 public:
  ProtocolError(ErrorCode code, const std::string& what) : std::runtime_error(what), code_(code) {}
  ErrorCode Code() const { return code_; }

 private:
  ErrorCode code_;
};

class Writer {
 public:
  Writer& U8(uint8_t value);
  Writer& U16(uint16_t value);
  Writer& U32(uint32_t value);
  Writer& Raw(const uint8_t* data, size_t size);
  Writer& Raw(const std::vector<uint8_t>& data) { return Raw(data.data(), data.size()); }
  // A 16-bit count, then the bytes.
  Writer& Counted(const uint8_t* data, size_t size);
  Writer& Counted(const std::vector<uint8_t>& data) { return Counted(data.data(), data.size()); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads a body front to back; running out throws kShortMessage.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit Reader(const std::vector<uint8_t>& body) : Reader(body.data(), body.size()) {}
  Reader(std::vector<uint8_t>&&) = delete;  // the reader keeps no copy
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  std::vector<uint8_t> Raw(size_t size);
  std::vector<uint8_t> Counted();
  std::vector<uint8_t> Rest();
  // Throws kLongMessage when bytes are left.
  void End() const;

 private:
  const uint8_t* Take(size_t size);
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void PutDevice(Writer& out, const DeviceInfo& device);
DeviceInfo GetDevice(Reader& in);
void PutTrace(Writer& out, const TraceRecord& record);
TraceRecord GetTrace(Reader& in);

// The error reply's body.
std::vector<uint8_t> ErrorBody(ErrorCode code, const std::string& text);

}  // namespace sim::tokend
