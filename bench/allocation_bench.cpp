// Heap allocations per token, split into the library's own and the rest's
// (stand-in, simulated devices), by the caller's module (allocation_origin.h).
// Counted, not timed: the stack walk per allocation is slow.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "allocation_origin.h"
#include "bench_tokens.h"
#include "sim/card/record_ring.h"
#include "standin/clock.h"
#include "standin/device_bus.h"

namespace {

using bench::Transport;

constexpr unsigned kTokens = 16;

void BM_AllocationOrigins(benchmark::State& state, Transport transport) {
  const auto check = bench::CheckOrSkip(state);
  if (check == nullptr) return;
  const standin::VirtualClock clock;
  const auto fronts = bench::AttachTokens(transport, kTokens);
  // The library's objects are made by the first call, and the simulated
  // machine's records are full after these: what is counted is the steady state.
  for (size_t i = 0; i < sim::kRecordCapacity; ++i) check();
  bench::StartCharging(reinterpret_cast<const void*>(check));
  for (auto _ : state)
    if (check() != 1) state.SkipWithError("the tokens were not found");
  const bench::Origins origins = bench::StopCharging();
  standin::DetachAllDevices();
  state.counters["library_allocs_per_token"] = benchmark::Counter(
      static_cast<double>(origins.library) / kTokens, benchmark::Counter::kAvgIterations);
  state.counters["rest_allocs_per_token"] =
      benchmark::Counter(static_cast<double>(origins.rest) / kTokens, benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_AllocationOrigins, FeatureReports, Transport::kFeatureReports)->Iterations(50);
BENCHMARK_CAPTURE(BM_AllocationOrigins, InputReports, Transport::kInputReports)->Iterations(50);
BENCHMARK_CAPTURE(BM_AllocationOrigins, MassStorage, Transport::kMassStorage)->Iterations(50);

}  // namespace
