// Memory over many checks: bytes held by the heap before and after 10,000
// CheckKeyExist calls over 8 tokens, once the simulated machine's records
// have filled (they keep a fixed number of entries). Budget: no growth.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "bench_tokens.h"
#include "sim/card/record_ring.h"
#include "standin/clock.h"
#include "standin/device_bus.h"

namespace {

using bench::Transport;

constexpr unsigned kTokens = 8;
constexpr int kChecks = 10000;

void BM_MemoryOverChecks(benchmark::State& state, Transport transport) {
  const auto check = bench::CheckOrSkip(state);
  if (check == nullptr) return;
  const standin::VirtualClock clock;
  const auto fronts = bench::AttachTokens(transport, kTokens);
  // Every exchange of a check leaves at least one entry, so this fills every ring.
  for (size_t i = 0; i < sim::kRecordCapacity; ++i) check();
  const int64_t before = bench::BytesInUse();
  for (auto _ : state) {
    for (int i = 0; i < kChecks; ++i)
      if (check() != 1) state.SkipWithError("the tokens were not found");
  }
  const int64_t after = bench::BytesInUse();
  standin::DetachAllDevices();
  state.counters["bytes_in_use"] = static_cast<double>(before);
  state.counters["bytes_growth"] = static_cast<double>(after - before);
}

BENCHMARK_CAPTURE(BM_MemoryOverChecks, FeatureReports, Transport::kFeatureReports)
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemoryOverChecks, MassStorage, Transport::kMassStorage)
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
