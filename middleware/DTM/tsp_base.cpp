#include "middleware/DTM/tsp_base.h"

#include <cstring>

#include "common/hex.h"
#include "common/log.h"

namespace {

constexpr int32_t kLogLevel = 2;
constexpr size_t kMaxCommandDigits = 2 * kMaxApduBytes;
constexpr size_t kReplyTextSize = 2 * kMaxReplyBytes + 1;

// Site numbers of the failure lines.
constexpr int kSiteMalformedCommand = 32;
constexpr int kSiteNoStatusWord = 33;
constexpr int kSiteReplyTooLong = 34;

// A command whose CLA, INS, P1 and P2 are all zero has a reply without a
// status word.
constexpr char kNoStatusWordPrefix[] = "00000000";
constexpr size_t kNoStatusWordPrefixLength = sizeof(kNoStatusWordPrefix) - 1;

}  // namespace

int32_t TBaseTSP::XSendAPDU(void* handle, const char* command, char* reply, size_t replySize, uint32_t* status) {
  // The command area goes to the provider, a plug-in's among them, whole; the
  // reply areas are not zero-filled, since only the n bytes a provider wrote
  // and their digits are read.
  uint8_t commandBytes[kMaxApduBytes] = {};
  uint8_t replyBytes[kMaxReplyBytes];
  char replyText[kReplyTextSize];

  // A text of more than 2048 digits does not fit the command area: it is
  // refused like a malformed one, and so is a call without its areas.
  const size_t length = command == nullptr ? 0 : strnlen(command, kMaxCommandDigits + 1);
  if (reply == nullptr || status == nullptr || length % 2 != 0 || length < 8 || length > kMaxCommandDigits) {
    DebugLog(kLogLevel, "XSendAPDU err,%s,%d", kTspBaseSource, kSiteMalformedCommand);
    return kXSendMalformedCommand;
  }

  const int32_t commandLength = HexToBytes(commandBytes, command, static_cast<int32_t>(length));
  const int32_t n = SendData(handle, commandBytes, static_cast<uint32_t>(commandLength), replyBytes, kMaxReplyBytes);
  if (n < 0) {
    DebugLog(kLogLevel, "SendData=0x%08x", static_cast<unsigned>(n));
    return n;
  }
  // A provider that claims more than the reply area holds has broken its
  // contract; nothing behind the area is read.
  if (static_cast<uint32_t>(n) > kMaxReplyBytes) {
    DebugLog(kLogLevel, "SendData=0x%08x", static_cast<unsigned>(n));
    return kXSendReplyTooLong;
  }
  BytesToHex(replyText, replyBytes, n);

  const bool withoutStatusWord = std::strncmp(command, kNoStatusWordPrefix, kNoStatusWordPrefixLength) == 0;
  // Only the digits the caller keeps are copied (all of them without a status
  // word, the data alone otherwise); when they and the terminator do not fit
  // replySize, the exchange fails and reply and status stay as they were.
  const int32_t dataBytes = withoutStatusWord ? n : n - 2;
  if (dataBytes < 0) {
    // One byte or none: there is no status word to split off.
    DebugLog(kLogLevel, "XSendAPDU err,%s,%d,n=%d", kTspBaseSource, kSiteNoStatusWord, n);
    return kXSendNoStatusWord;
  }
  const size_t dataDigits = 2 * static_cast<size_t>(dataBytes);
  if (dataDigits + 1 > replySize) {
    DebugLog(kLogLevel, "XSendAPDU err,%s,%d,n=%d,replySize=%lu", kTspBaseSource, kSiteReplyTooLong, n,
             static_cast<unsigned long>(replySize));
    return kXSendReplyTooLong;
  }
  std::memcpy(reply, replyText, dataDigits);
  reply[dataDigits] = '\0';

  if (withoutStatusWord) {
    *status = 0x9000;
    DebugLog(kLogLevel, "return value=0x%08x", static_cast<unsigned>(n));
    DebugLog(kLogLevel, "********TBaseTSP::XSendAPDU*******/");
    return n;
  }
  *status = 256u * replyBytes[n - 2] + replyBytes[n - 1];
  return dataBytes;
}
