#include "api/Velmora/dbm.h"

#include <cstdint>
#include <cstring>

#include "api/Velmora/result_codes.h"
#include "common/hex.h"
#include "common/log.h"
#include "middleware/DTM/dtm.h"

namespace {

// Report sites of the failure line, one per place that reports.
constexpr int kSiteSelectDfArgument = 101;
constexpr int kSiteSelectDfExchange = 102;
constexpr int kSiteSelectDfStatus = 103;
constexpr int kSiteSelectDfReplyTooLong = 104;
// The hundreds digit tells the function: 1 for DBM_SelectDF, 2 for DBM_SelectEF, 3 for
// DBM_ReadBinary, 4 for DBM_GetInfo. A logged 305 is thus the status check of DBM_ReadBinary.
constexpr int kSiteSelectEfArgument = 201;
constexpr int kSiteSelectEfStatus = 202;
constexpr int kSiteReadBinaryArgument = 301;
constexpr int kSiteReadBinaryLength = 302;
constexpr int kSiteReadBinaryExchange = 303;
constexpr int kSiteReadBinaryReplyTooLong = 304;
constexpr int kSiteReadBinaryStatus = 305;
constexpr int kSiteGetInfoArgument = 401;
constexpr int kSiteGetInfoSelector = 402;
constexpr int kSiteGetInfoExchange = 403;
constexpr int kSiteGetInfoStatus = 404;
constexpr int kSiteGetInfoRepeatExchange = 405;
constexpr int kSiteGetInfoRepeatStatus = 406;
constexpr int kSiteGetInfoReplyTooLong = 407;

constexpr int32_t kLogLevel = 0;

constexpr uint32_t kStatusOk = 0x9000;
constexpr uint32_t kStatusWrongLengthMask = 0xFF00;
constexpr uint32_t kStatusWrongLength = 0x6C00;  // SW2 names the length to ask for
// ORed onto a status word to form the result code: 0x6A82 becomes 0x80006A82, which is
// RT_FILE_NOT_FOUND.
constexpr uint32_t kCardStatusBase = 0x80000000;
// The offset travels in P1 and P2, and a set top bit of P1 would make the card read P1 as a short
// file identifier, so only 15 bits are left.
constexpr uint16_t kMaxOffset = 0x7FFF;
constexpr int32_t kMaxSelector = 3;

bool IsUsableDevice(const TDevice* device) {
  return device != nullptr && reinterpret_cast<uintptr_t>(device) != UINTPTR_MAX;
}

bool IsUsableFid(uint16_t fid) { return fid != 0x0000 && fid != 0xFFFF; }

bool IsSuccess(uint32_t status) { return status == 0 || status == kStatusOk; }

// The commands' text is put together without printf: the same digits as
// "%0*X", at a fraction of the cost.
char* PutText(char* out, const char* text) {
  const size_t length = std::strlen(text);
  // The terminator is copied too, and the returned pointer stands on it, so the next piece
  // overwrites it and the text stays joined.
  std::memcpy(out, text, length + 1);
  return out + length;
}

char* PutHex(char* out, uint32_t value, int32_t digits) { return out + WriteUpperHex(out, value, digits); }

struct Exchange {
  char command[kDbmCommandTextSize] = {};
  char reply[kDbmReplyTextSize] = {};
  uint32_t status = 0;
  int32_t result = 0;

  void Send(TDevice* device) { result = DTM_SendCommand(device, command, reply, sizeof reply, &status); }

  // Two digits make a byte; an odd last digit is dropped, so a reply of 5 digits counts as 2
  // bytes.
  int32_t ReplyBytes() const { return static_cast<int32_t>(std::strlen(reply) / 2); }

  // Converts the reply text into data, at most capacity bytes; false when it
  // holds more.
  bool CopyReply(uint8_t* data, int32_t capacity, int32_t* count) const {
    const int32_t bytes = ReplyBytes();
    // Checked before anything is written, so a refusal leaves data and count as they were.
    // Capacity is passed by value, which lets callers give the same variable as capacity and
    // count.
    if (bytes > capacity) return false;
    HexToBytes(data, reply, 2 * bytes);
    *count = bytes;
    return true;
  }
};

}  // namespace

uint32_t DBM_Fail(int site, uint32_t code) {
  DebugLog(kLogLevel, "DBM Error:%s,%d,ret=0x%X,%s", kDbmSource, site, code, DBM_GetErrorText(code));
  return code;
}

uint32_t DBM_SelectDF(TDevice* device, uint16_t fid, uint8_t* data, int32_t* length) {
  if (!IsUsableDevice(device) || data == nullptr || length == nullptr || *length < 0 || !IsUsableFid(fid)) {
    return DBM_Fail(kSiteSelectDfArgument, RT_INVALID_PARAMETER);
  }
  Exchange exchange;
  // For fid 0xDF01 the text is 00A40000000002DF01: the header, a three-byte Lc of 2, then the fid.
  PutHex(PutText(exchange.command, "00A40000000002"), fid, 4);
  exchange.Send(device);
  if (exchange.result < 0) return DBM_Fail(kSiteSelectDfExchange, RT_UNKNOW_ERROR);

  // The data go to the caller before the status word is judged.
  if (!exchange.CopyReply(data, *length, length)) return DBM_Fail(kSiteSelectDfReplyTooLong, RT_BUFFER_SMALL);

  if (IsSuccess(exchange.status)) return RT_OK;
  return DBM_Fail(kSiteSelectDfStatus, kCardStatusBase | exchange.status);
}

uint32_t DBM_SelectEF(TDevice* device, uint16_t fid) {
  if (!IsUsableDevice(device) || !IsUsableFid(fid)) return DBM_Fail(kSiteSelectEfArgument, RT_INVALID_PARAMETER);
  Exchange exchange;
  PutHex(PutText(exchange.command, "00A40000000002"), fid, 4);
  exchange.Send(device);
  // A failed exchange leaves its transport-failure status, judged like any other.
  if (IsSuccess(exchange.status)) return RT_OK;
  return DBM_Fail(kSiteSelectEfStatus, kCardStatusBase | exchange.status);
}

uint32_t DBM_ReadBinary(TDevice* device, uint16_t offset, uint8_t* data, int32_t* length) {
  if (!IsUsableDevice(device) || length == nullptr || data == nullptr || offset > kMaxOffset) {
    return DBM_Fail(kSiteReadBinaryArgument, RT_INVALID_PARAMETER);
  }
  // Larger counts (and negative ones) no longer form a three-byte Le.
  if (*length < 0 || *length > kDbmMaxReadLength) return DBM_Fail(kSiteReadBinaryLength, RT_INVALID_PARAMETER);

  Exchange exchange;
  // Offset 0 and a length of 76 give 00B0000000004C.
  PutHex(PutHex(PutText(exchange.command, "00B0"), offset, 4), static_cast<uint32_t>(*length), 6);
  exchange.Send(device);
  if (exchange.result < 0) return DBM_Fail(kSiteReadBinaryExchange, RT_UNKNOW_ERROR);

  // Unlike DBM_SelectDF, the reply is copied only after 9000, so an error status leaves data and
  // *length untouched.
  if (exchange.status == kStatusOk) {
    if (!exchange.CopyReply(data, *length, length)) return DBM_Fail(kSiteReadBinaryReplyTooLong, RT_BUFFER_SMALL);
    return RT_OK;
  }
  if (exchange.status == 0) return RT_OK;
  return DBM_Fail(kSiteReadBinaryStatus, kCardStatusBase | exchange.status);
}

uint32_t DBM_GetInfo(TDevice* device, int32_t selector, uint8_t* data, int32_t* length) {
  if (!IsUsableDevice(device) || data == nullptr || length == nullptr || *length <= 0) {
    return DBM_Fail(kSiteGetInfoArgument, RT_INVALID_PARAMETER);
  }
  if (selector < 0 || selector > kMaxSelector) return DBM_Fail(kSiteGetInfoSelector, RT_INVALID_PARAMETER);

  Exchange exchange;
  PutText(PutHex(PutText(exchange.command, "803200"), static_cast<uint32_t>(selector), 2), "0000FF");
  exchange.Send(device);
  if (exchange.result < 0) return DBM_Fail(kSiteGetInfoExchange, RT_UNKNOW_ERROR);

  if (exchange.status != kStatusOk) {
    if ((exchange.status & kStatusWrongLengthMask) != kStatusWrongLength) {
      if (exchange.status == 0) return RT_OK;
      return DBM_Fail(kSiteGetInfoStatus, kCardStatusBase | exchange.status);
    }
    const unsigned exactLength = exchange.status & 0xFF;
    // The repeat is as long as the first command, 14 digits, and so replaces it completely. After
    // 6C10 for selector 2 it reads 80320002000010.
    PutHex(PutHex(PutText(exchange.command, "803200"), static_cast<uint32_t>(selector), 2), exactLength, 6);
    exchange.Send(device);
    if (exchange.result < 0) return DBM_Fail(kSiteGetInfoRepeatExchange, RT_UNKNOW_ERROR);
    // There is no third request: a second 6Cxx is reported as a failure like other error words.
    if (exchange.status != kStatusOk) {
      if (exchange.status == 0) return RT_OK;
      return DBM_Fail(kSiteGetInfoRepeatStatus, kCardStatusBase | exchange.status);
    }
  }
  if (!exchange.CopyReply(data, *length, length)) return DBM_Fail(kSiteGetInfoReplyTooLong, RT_BUFFER_SMALL);
  return RT_OK;
}
