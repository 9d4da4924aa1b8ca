// Attaching many simulated tokens to the stand-in's bus, each with its token
// and front end made. Budget: 100,000 tokens in under a second. The second
// case also runs one CheckKeyExist over them.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_tokens.h"
#include "standin/clock.h"
#include "standin/device_bus.h"

namespace {

using bench::Transport;

void BM_AttachTokens(benchmark::State& state, Transport transport, bool check) {
  const auto tokens = static_cast<unsigned>(state.range(0));
  const standin::VirtualClock clock;
  const auto checkKeyExist = bench::CheckOrSkip(state);
  if (checkKeyExist == nullptr) return;
  for (auto _ : state) {
    auto fronts = bench::AttachTokens(transport, tokens);
    if (check && checkKeyExist() != 1) state.SkipWithError("the tokens were not found");
    state.PauseTiming();
    standin::DetachAllDevices();
    fronts.clear();
    state.ResumeTiming();
  }
  state.counters["per_token"] =
      benchmark::Counter(tokens, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_AttachTokens, Hid, Transport::kFeatureReports, false)
    ->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AttachTokens, CdRom, Transport::kCdRom, false)
    ->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AttachTokens, CdRomAndCheck, Transport::kCdRom, true)
    ->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
