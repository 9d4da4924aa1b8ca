// TBaseTSP: the abstract transport provider, and XSendAPDU, the APDU framing
// that every provider shares: hex text in, bytes over the provider's
// SendData, reply data as hex text and the status word out.
#pragma once

#include <cstddef>
#include <cstdint>

// Source name that failure lines of this module carry.
inline constexpr char kTspBaseSource[] = "middleware/DTM/TSPBase";

// Fixed work areas of one exchange.
inline constexpr uint32_t kMaxApduBytes = 1024;       // command bytes
inline constexpr uint32_t kMaxReplyBytes = 1024;      // reply bytes, status word included
inline constexpr uint32_t kNameListScratchSize = 33147;  // what the manager hands EnumDevice

// Negative results of XSendAPDU besides SendData's own.
inline constexpr int32_t kXSendMalformedCommand = -2;  // odd, shorter than 8 or longer than 2048 digits
inline constexpr int32_t kXSendNoStatusWord = -3;      // reply of fewer than two bytes where one is due
inline constexpr int32_t kXSendReplyTooLong = -4;      // reply text does not fit the caller's area

class TBaseTSP {
 public:
  TBaseTSP() = default;
  virtual ~TBaseTSP() = default;

  virtual bool Init() = 0;
  virtual void Uninit() = 0;
  // Writes the paths of the present devices into names, each with its
  // terminator, never beyond capacity bytes; returns how many it wrote.
  virtual int32_t EnumDevice(char* names, size_t capacity) = 0;
  virtual void* OpenDevice(const char* path) = 0;
  virtual void CloseDevice(void* handle) = 0;
  // Carries one APDU and brings the reply back into reply, which holds
  // replyCapacity bytes. Returns the number of reply bytes or a negative value.
  virtual int32_t SendData(void* handle, const uint8_t* data, uint32_t length, uint8_t* reply,
                           uint32_t replyCapacity) = 0;

  // Sends the hex APDU command and writes the reply data as hex text into
  // reply (replySize characters, terminator included) and the status word
  // into status. Returns the number of reply data bytes, or a negative value.
  int32_t XSendAPDU(void* handle, const char* command, char* reply, size_t replySize, uint32_t* status);

  int32_t nDeviceType = 0;
};
