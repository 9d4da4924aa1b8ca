// The stand-in's clock. Sleep() waits through it: for real by default, and not
// at all while a VirtualClock is installed, which records every request.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/types.h"

namespace standin {

// Installs a virtual clock for the lifetime of the object (one at a time).
// Sleep() then returns at once and adds the request to the record.
class VirtualClock {
 public:
  VirtualClock();
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Sum of all milliseconds asked for since installation or the last Reset().
  uint64_t TotalSleptMs() const;
  // Every request, in order.
  std::vector<DWORD> Requests() const;
  void Reset();
};

}  // namespace standin
