// Who made an allocation: the library or the rest (the stand-in, the
// simulated devices, the benchmark). While counting is on, operator new walks
// its caller's stack with backtrace and charges the allocation to the first
// frame outside the C and C++ runtimes: to the library when that frame lies
// in the library's module, to the rest otherwise. The walk is slow, so only
// benchmarks that count (and do not time) turn it on.
#pragma once

#include <cstdint>

namespace bench {

struct Origins {
  uint64_t library = 0;
  uint64_t rest = 0;
};

// Starts charging allocations; `inLibrary` is any address in the library's
// module (a function of it).
void StartCharging(const void* inLibrary);
// Stops charging and returns the counts since StartCharging.
Origins StopCharging();

// Called by operator new.
void ChargeAllocation();

}  // namespace bench
