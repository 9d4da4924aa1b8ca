// The input reports of one HID device as Windows' class driver keeps them:
// every open handle has a queue of its own, every report the device sends
// goes into each queue open at that moment, and a full queue drops its
// oldest report. The caller guards it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "win32/types.h"

namespace sim {

class InputReportQueues {
 public:
  // A new handle's depth, and the depths HidD_SetNumInputBuffers accepts.
  static constexpr ULONG kDefaultDepth = 32;
  static constexpr ULONG kMinDepth = 2;
  static constexpr ULONG kMaxDepth = 512;

  // A new, empty queue; its id is never 0.
  uint32_t Open();
  void Close(uint32_t handle);
  void Send(const std::vector<uint8_t>& report);

  // The handle's oldest report, taken out of its queue; false when there is
  // none. Unknown handles have none.
  bool Take(uint32_t handle, std::vector<uint8_t>& report);
  // Each fails with ERROR_INVALID_HANDLE for an unknown handle; a depth out
  // of its bounds is ERROR_INVALID_PARAMETER. A smaller depth drops the
  // oldest reports that no longer fit.
  DWORD Flush(uint32_t handle);
  DWORD Depth(uint32_t handle, ULONG* depth) const;
  DWORD SetDepth(uint32_t handle, ULONG depth);

 private:
  struct Queue {
    std::deque<std::vector<uint8_t>> reports;
    ULONG depth = kDefaultDepth;
  };
  static void Trim(Queue& queue);

  std::map<uint32_t, Queue> queues_;
  uint32_t next_ = 1;
};

}  // namespace sim
