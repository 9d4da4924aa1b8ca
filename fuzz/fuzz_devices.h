// Devices on the stand-in's bus whose every answer comes from an answer
// stream (device_answers.h): a HID device and a mass-storage device. The
// HID device's attributes and capabilities are fixed when it is made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz/device_answers.h"
#include "standin/device_bus.h"
#include "win32/hid.h"

namespace fuzz {

// For every call a result byte; a successful get-feature or read then takes
// a 16-bit count and that many report bytes, zeros behind them.
class FuzzHidDevice : public standin::Device {
 public:
  FuzzHidDevice(AnswerStream& stream, uint16_t vendorId, bool capsFail, const HIDP_CAPS& caps)
      : stream_(stream), vendorId_(vendorId), capsFail_(capsFail), caps_(caps) {}

  DWORD GetHidAttributes(HIDD_ATTRIBUTES* attributes) override {
    attributes->VendorID = vendorId_;
    attributes->ProductID = 0x0001;
    return ERROR_SUCCESS;
  }
  DWORD GetHidCaps(HIDP_CAPS* caps) override {
    if (capsFail_) return ERROR_GEN_FAILURE;
    *caps = caps_;
    return ERROR_SUCCESS;
  }
  DWORD SetFeature(const uint8_t*, DWORD) override { return stream_.Result(); }
  DWORD Write(const uint8_t*, DWORD size, DWORD* transferred) override {
    const DWORD result = stream_.Result();
    if (result == ERROR_SUCCESS) *transferred = size;
    return result;
  }
  DWORD GetFeature(uint8_t* report, DWORD length) override { return Report(report, length); }
  DWORD Read(uint32_t, uint8_t* buffer, DWORD size, DWORD* transferred) override {
    const DWORD result = Report(buffer, size);
    if (result == ERROR_SUCCESS) *transferred = size;
    return result;
  }

 private:
  DWORD Report(uint8_t* report, DWORD length) {
    const DWORD result = stream_.Result();
    if (result != ERROR_SUCCESS) return result;
    std::memset(report, 0, length);
    stream_.Bytes(report, std::min<size_t>(stream_.Word(), length));
    return ERROR_SUCCESS;
  }

  AnswerStream& stream_;
  const uint16_t vendorId_;
  const bool capsFail_;
  const HIDP_CAPS caps_;
};

// For every request a result byte, a SCSI status byte and a sense length
// byte; a successful read then takes a 16-bit count (the bytes the device
// claims to have moved) and up to that many data bytes.
class FuzzBotDevice : public standin::Device {
 public:
  explicit FuzzBotDevice(AnswerStream& stream) : stream_(stream) {}

  DWORD ScsiPassThrough(standin::ScsiRequest& request) override {
    const DWORD result = stream_.Result();
    if (result != ERROR_SUCCESS) return result;
    request.scsiStatus = stream_.Byte();
    request.senseLength = stream_.Byte();
    if (!request.dataIn) {
      request.transferred = request.dataLength;
      return ERROR_SUCCESS;
    }
    const uint16_t claimed = stream_.Word();
    stream_.Bytes(request.data, std::min<uint32_t>(claimed, request.dataLength));
    request.transferred = claimed;
    return ERROR_SUCCESS;
  }

 private:
  AnswerStream& stream_;
};

}  // namespace fuzz
