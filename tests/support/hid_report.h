// A HID report as the token frame travels in it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// A report of `length` bytes: report ID 0, the frame, zeros.
inline std::vector<uint8_t> Report(size_t length, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> report(length, 0);
  std::copy(frame.begin(), frame.end(), report.begin() + 1);
  return report;
}

}  // namespace testing_support
