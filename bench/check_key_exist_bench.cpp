// CheckKeyExist over many simulated HID and mass-storage tokens, through the
// built library as a host loads it. The debug output goes nowhere (no sink, no listener) and
// the stand-in's clock is virtual, so what is timed is the library's own work
// plus the simulated tokens' (an upper bound of the library's share).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "bench_tokens.h"
#include "standin/clock.h"
#include "standin/device_bus.h"

namespace {

using bench::Transport;

void BM_CheckKeyExist(benchmark::State& state, Transport transport) {
  const auto check = bench::CheckOrSkip(state);
  if (check == nullptr) return;
  const auto tokens = static_cast<unsigned>(state.range(0));
  const standin::VirtualClock clock;
  const auto fronts = bench::AttachTokens(transport, tokens);
  const uint64_t allocationsBefore = bench::AllocationsSoFar();
  for (auto _ : state) {
    if (check() != 1) {
      state.SkipWithError("the tokens were not found");
      break;
    }
  }
  const double allocations = static_cast<double>(bench::AllocationsSoFar() - allocationsBefore);
  standin::DetachAllDevices();
  // Heap allocations of the whole process per token examined.
  state.counters["allocs_per_token"] =
      benchmark::Counter(allocations / static_cast<double>(tokens), benchmark::Counter::kAvgIterations);
  // Seconds per token examined.
  state.counters["per_token"] =
      benchmark::Counter(tokens, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_CheckKeyExist, FeatureReports, Transport::kFeatureReports)
    ->Arg(1)->Arg(16)->Arg(127)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CheckKeyExist, InputReports, Transport::kInputReports)
    ->Arg(1)->Arg(16)->Arg(127)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CheckKeyExist, MassStorage, Transport::kMassStorage)
    ->Arg(1)->Arg(16)->Arg(127)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
