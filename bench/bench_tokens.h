// What the benchmarks share: the built library as a host loads it, and
// simulated tokens on the stand-in's bus.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "velmora/velmora.h"

namespace bench {

// Room for the record read: 76 bytes, the status word and the frame header.
constexpr uint16_t kReportLength = 129;

enum class Transport { kFeatureReports, kInputReports, kMassStorage, kCdRom };

// CheckKeyExist of the built library, loaded once with the debug output going
// nowhere; null when it cannot be loaded.
decltype(&CheckKeyExist) LoadedCheck();
// LoadedCheck, or null after telling state that the benchmark is skipped.
decltype(&CheckKeyExist) CheckOrSkip(benchmark::State& state);

// A token behind a front end of `transport`, attached as device `instance`;
// the front end stays on the bus until it is detached.
std::shared_ptr<void> AttachToken(Transport transport, unsigned instance);
// Tokens 1 to count.
std::vector<std::shared_ptr<void>> AttachTokens(Transport transport, unsigned count);

}  // namespace bench
