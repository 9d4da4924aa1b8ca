// CheckKeyExist over many simulated HID and mass-storage tokens, through the
// built library as a host loads it. The debug output goes nowhere (no sink, no listener) and
// the stand-in's clock is virtual, so what is timed is the library's own work
// plus the simulated tokens' (an upper bound of the library's share).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "library_check.h"
#include "sim/transport/bot_front_end.h"
#include "sim/transport/hid_front_end.h"
#include "sim/card/sim_token.h"
#include "standin/clock.h"

namespace {

// Room for the record read: 76 bytes, the status word and the frame header.
constexpr uint16_t kReportLength = 129;

enum class Transport { kFeatureReports, kInputReports, kMassStorage };

std::shared_ptr<void> AttachToken(Transport transport, unsigned instance) {
  auto token = std::make_shared<sim::SimToken>();
  if (transport == Transport::kMassStorage) {
    auto front = std::make_shared<sim::BotFrontEnd>(token);
    front->Attach(sim::BotInterface::kDisk, instance);
    return front;
  }
  auto front = std::make_shared<sim::HidFrontEnd>(token, transport == Transport::kFeatureReports
                                                             ? sim::FeatureReportsOnly(kReportLength)
                                                             : sim::InputOutputReports(kReportLength));
  front->Attach(instance);
  return front;
}

void BM_CheckKeyExist(benchmark::State& state, Transport transport) {
  static const auto check = bench::LoadCheck();
  if (check == nullptr) {
    state.SkipWithError("cannot load " VELMORA_LIBRARY_PATH);
    return;
  }
  const auto tokens = static_cast<unsigned>(state.range(0));
  const standin::VirtualClock clock;
  std::vector<std::shared_ptr<void>> fronts;
  for (unsigned i = 1; i <= tokens; ++i) fronts.push_back(AttachToken(transport, i));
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
