// Seeds for the end-to-end fuzz target, recorded from simulated tokens: each
// token's front end is wrapped in a device that forwards every call and
// writes what the front end answered into the answer stream, in the form the
// fuzz devices read it back (fuzz_devices.h). Replayed, such an input
// answers CheckKeyExist as the tokens themselves did.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/check_devices.h"
#include "sim/card/sim_token.h"
#include "sim/transport/bot_front_end.h"
#include "sim/transport/hid_front_end.h"
#include "standin/device_bus.h"
#include "win32/setupapi.h"

namespace fuzz {

// One token of a recorded world and the device that carries it.
struct RecordedToken {
  CheckDevice device;
  sim::SimTokenConfig token;
};

class RecordingDevice : public standin::Device {
 public:
  RecordingDevice(std::shared_ptr<standin::Device> inner, std::vector<uint8_t>& stream)
      : inner_(std::move(inner)), stream_(stream) {}

  DWORD GetHidAttributes(HIDD_ATTRIBUTES* attributes) override { return inner_->GetHidAttributes(attributes); }
  DWORD GetHidCaps(HIDP_CAPS* caps) override { return inner_->GetHidCaps(caps); }
  DWORD SetFeature(const uint8_t* report, DWORD length) override { return Put(inner_->SetFeature(report, length)); }
  DWORD Write(const uint8_t* buffer, DWORD size, DWORD* transferred) override {
    return Put(inner_->Write(buffer, size, transferred));
  }
  DWORD GetFeature(uint8_t* report, DWORD length) override {
    const DWORD result = Put(inner_->GetFeature(report, length));
    if (result == ERROR_SUCCESS) PutReport(report, length);
    return result;
  }
  uint32_t Open() override { return inner_->Open(); }
  void Close(uint32_t handle) override { inner_->Close(handle); }
  // The library ignores a flush's result: it takes no answer of the stream.
  DWORD FlushInput(uint32_t handle) override { return inner_->FlushInput(handle); }
  DWORD Read(uint32_t handle, uint8_t* buffer, DWORD size, DWORD* transferred) override {
    const DWORD result = Put(inner_->Read(handle, buffer, size, transferred));
    if (result == ERROR_SUCCESS) PutReport(buffer, *transferred);
    return result;
  }
  DWORD ScsiPassThrough(standin::ScsiRequest& request) override {
    const DWORD result = Put(inner_->ScsiPassThrough(request));
    if (result != ERROR_SUCCESS) return result;
    stream_.push_back(request.scsiStatus);
    stream_.push_back(static_cast<uint8_t>(std::min<uint32_t>(request.senseLength, 0xFF)));
    if (request.dataIn) {
      const uint16_t moved = static_cast<uint16_t>(std::min<uint32_t>(request.transferred, 0xFFFF));
      PutWord(moved);
      stream_.insert(stream_.end(), request.data, request.data + std::min<uint32_t>(moved, request.dataLength));
    }
    return result;
  }

 private:
  // The result byte that AnswerStream::Result reads back as this code.
  DWORD Put(DWORD result) {
    switch (result) {
      case ERROR_SUCCESS:
        stream_.push_back(0);
        break;
      case ERROR_DEVICE_NOT_CONNECTED:
        stream_.push_back(5);
        break;
      case ERROR_IO_DEVICE:
        stream_.push_back(7);
        break;
      default:
        stream_.push_back(6);
        return ERROR_GEN_FAILURE;
    }
    return result;
  }
  void PutWord(uint16_t word) {
    stream_.push_back(static_cast<uint8_t>(word >> 8));
    stream_.push_back(static_cast<uint8_t>(word));
  }
  // Without the zeros at its end, which the fuzz device fills in again.
  void PutReport(const uint8_t* report, size_t length) {
    while (length > 0 && report[length - 1] == 0) --length;
    PutWord(static_cast<uint16_t>(length));
    stream_.insert(stream_.end(), report, report + length);
  }

  std::shared_ptr<standin::Device> inner_;
  std::vector<uint8_t>& stream_;
};

// Attaches the tokens behind recording devices at the paths of the header,
// runs check (CheckKeyExist), and returns the recorded input; answer is what
// check said.
template <typename Check>
std::vector<uint8_t> RecordCheck(const std::vector<RecordedToken>& tokens, Check check, int32_t& answer) {
  std::vector<CheckDevice> devices;
  for (const RecordedToken& t : tokens) devices.push_back(t.device);
  std::vector<uint8_t> input = CheckHeader(devices);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const CheckDevice& device = tokens[i].device;
    auto token = std::make_shared<sim::SimToken>(tokens[i].token);
    std::shared_ptr<standin::Device> inner;
    GUID interfaceClass = GUID_DEVINTERFACE_HID;
    if (device.kind == CheckDeviceKind::kHid) {
      sim::HidConfig config;
      if (device.foreign) config.vendorId = 0x0001;
      config.inputReportLength = device.inputLength;
      config.outputReportLength = device.outputLength;
      config.featureReportLength = device.featureLength;
      inner = std::make_shared<sim::HidFrontEnd>(token, config);
    } else {
      inner = std::make_shared<sim::BotFrontEnd>(token);
      interfaceClass = device.kind == CheckDeviceKind::kDisk ? GUID_DEVINTERFACE_DISK : GUID_DEVINTERFACE_CDROM;
    }
    standin::AttachDevice(interfaceClass, CheckDevicePath(device, i), std::make_shared<RecordingDevice>(inner, input));
  }
  answer = check();
  standin::DetachAllDevices();
  return input;
}

}  // namespace fuzz
