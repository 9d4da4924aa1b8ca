#include "middleware/DTM/exchange.h"

#include <cstring>

#include <velmora/provisioned.h>

#include "common/hex.h"
#include "common/log.h"
#include "common/secure_wipe.h"
#include "middleware/DTM/dtm.h"
#include "middleware/DTM/tsp_base.h"
#include "middleware/DTM/des.h"
#include "middleware/DTM/rc4.h"

namespace {

constexpr int32_t kLogLevel = 2;

// Bytes of a command that travel in the clear: CLA, INS, P1, P2, length field.
constexpr int32_t kClearHeaderBytes = 7;

constexpr size_t kSessionKeyInputOffset = 8;
constexpr size_t kSessionKeyInputBytes = 4;

// Protected work areas: the command bytes and the enciphered command as text.
constexpr size_t kProtectedByteArea = 2048;
constexpr size_t kProtectedTextArea = 2048;
// At the limit the text takes 2 * 1023 + 1 = 2047 characters, terminator included.
static_assert(2 * kMaxProtectedCommandBytes + 1 <= kProtectedTextArea);

bool IsExempt(const char* command) {
  return std::strncmp(command, kExemptCommandPrefix, sizeof kExemptCommandPrefix - 1) == 0;
}

// Deciphers the reply text in place, one byte at a time, with a fresh
// keystream from its first byte.
void DecipherReplyText(const uint8_t* sessionKey, char* reply, size_t replySize) {
  // replySize must not be 0, which SendCommand has checked, or the subtraction would wrap. An odd
  // last digit is dropped: "9A3" gives one byte and the text ends after two digits.
  const size_t bytes = strnlen(reply, replySize - 1) / 2;
  Rc4State keystream(sessionKey, sizeof(TDevice::abSessionKey));
  for (size_t k = 0; k < bytes; ++k) {
    uint8_t byte = 0;
    HexToBytes(&byte, reply + 2 * k, 2);
    keystream.Apply(&byte, 1);
    char digits[3];
    BytesToHex(digits, &byte, 1);
    // Copies the two digits without a terminator, which would wipe out the next digit still to be
    // deciphered.
    std::memcpy(reply + 2 * k, digits, 2);
  }
  reply[2 * bytes] = '\0';
}

int32_t SendProtected(TDevice* device, const char* command, char* reply, size_t replySize, uint32_t* status) {
  const size_t length = std::strlen(command);
  // Refused before anything is sent: 2048 characters make 1024 bytes, one too many.
  if (length / 2 > kMaxProtectedCommandBytes) return kSendCommandTooLong;

  uint8_t bytes[kProtectedByteArea] = {};
  char text[kProtectedTextArea] = {};
  const int32_t count = HexToBytes(bytes, command, static_cast<int32_t>(length));
  // A command of seven bytes or fewer goes out unchanged; of a ten-byte one, bytes 7 to 9 are
  // enciphered.
  if (count > kClearHeaderBytes) {
    Rc4State keystream(device->abSessionKey, sizeof device->abSessionKey);
    keystream.Apply(bytes + kClearHeaderBytes, static_cast<size_t>(count - kClearHeaderBytes));
  }
  BytesToHex(text, bytes, count);

  const int32_t result = device->pTSP->XSendAPDU(device->hDevice, text, reply, replySize, status);
  if (result >= 0 && reply[0] != '\0') DecipherReplyText(device->abSessionKey, reply, replySize);
  return result;
}

}  // namespace

void DeriveSessionKey(TDevice* device, const uint8_t* info) {
  if (device == nullptr || info == nullptr) return;

  uint8_t block[kDesBlockSize];
  for (size_t k = 0; k < kSessionKeyInputBytes; ++k) {
    block[k] = info[kSessionKeyInputOffset + k];
    // The second half complements the first: 12 34 56 78 is followed by ED CB A9 87.
    block[kSessionKeyInputBytes + k] = static_cast<uint8_t>(~block[k]);
  }

  uint8_t intermediateKey[kDesKeySize];
  {
    DesKeySchedule master;
    DesSetKey(master, velmora::provisioned::kLineMasterKey, kDesKeySize, kDesModeEncrypt);
    DesDecryptBlock(master, velmora::provisioned::kLineKeyBlock, intermediateKey);
  }
  DesKeySchedule schedule;
  DesSetKey(schedule, intermediateKey, kDesKeySize, kDesModeEncrypt);
  SecureWipe(intermediateKey, sizeof intermediateKey);

  DesEncryptBlock(schedule, block, device->abSessionKey);
  // Set last, so that SendCommand takes the protected path only once the key is in place.
  device->bLineProtect = 1;
}

int32_t SendCommand(TDevice* device, const char* command, char* reply, size_t replySize, uint32_t* status) {
  if (device == nullptr || device->pTSP == nullptr || command == nullptr || reply == nullptr || replySize == 0 ||
      status == nullptr) {
    return kSendCommandBadArgument;
  }
  DebugLog(kLogLevel, "szCommand:%s", command);

  const int32_t result = device->bLineProtect == 0 || IsExempt(command)
                             ? device->pTSP->XSendAPDU(device->hDevice, command, reply, replySize, status)
                             : SendProtected(device, command, reply, replySize, status);

  if (result < 0) {
    *status = kTransportFailureStatus;
    DebugLog(kLogLevel, "SW:0x%x,iRet=%d", *status, result);
  } else if (reply[0] != '\0') {
    DebugLog(kLogLevel, "SW:0x%x,szReply[0x%x]:%s", *status, static_cast<unsigned>(std::strlen(reply) / 2), reply);
  } else {
    DebugLog(kLogLevel, "SW:0x%x", *status);
  }
  return result;
}

int32_t DTM_SendCommand(TDevice* device, const char* command, char* reply, size_t replySize, uint32_t* status) {
  if (reply == nullptr || status == nullptr || replySize == 0) return kDtmSendCommandBadArgument;
  *status = 0;
  // SendCommand leaves both outputs alone when device or command is null, so the caller then finds
  // status 0 and an empty reply, and must look at the return value.
  reply[0] = '\0';
  return SendCommand(device, command, reply, replySize, status);
}
