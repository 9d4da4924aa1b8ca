// The input of the end-to-end fuzz target: a header that puts up to four
// devices on the stand-in's bus, then the answer stream (device_answers.h)
// that all of them draw from, call by call, while CheckKeyExist lists, opens
// and examines them through the real manager, transactions, exchange and
// commands.
//
// Header: one byte whose low two bits are the number of devices less one;
// then per device a kind byte (bits 0-1: 0 or 1 HID, 2 disk, 3 CD-ROM; bit
// 2: foreign, that is another vendor ID or a disk of another vendor; bit 3:
// the HID capabilities cannot be read), and for a HID device its input,
// output and feature report lengths, 16 bits each, big endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/device_answers.h"

namespace fuzz {

enum class CheckDeviceKind : uint8_t { kHid = 0, kDisk = 2, kCdRom = 3 };

struct CheckDevice {
  CheckDeviceKind kind = CheckDeviceKind::kHid;
  bool foreign = false;
  bool capsFail = false;
  uint16_t inputLength = 0, outputLength = 0, featureLength = 0;  // HID only
};

// The path of the index-th device (from 0) of the header.
std::string CheckDevicePath(const CheckDevice& device, size_t index);

// The header's bytes for devices (one to four).
std::vector<uint8_t> CheckHeader(const std::vector<CheckDevice>& devices);

// Reads the header from stream and attaches its devices, which answer from
// the rest of the stream.
void AttachCheckDevices(AnswerStream& stream);

// Runs CheckKeyExist over the devices of an input on a virtual clock, and
// takes them off the bus again; returns its answer.
int32_t CheckKeyExistWithAnswers(const uint8_t* data, size_t size);

}  // namespace fuzz
