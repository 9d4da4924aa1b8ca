// CheckKeyExist over many simulated HID tokens, through the built library as
// a host loads it. The debug output goes nowhere (no sink, no listener) and
// the stand-in's clock is virtual, so what is timed is the library's own work
// plus the simulated tokens' (an upper bound of the library's share).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/transport/hid_front_end.h"
#include "sim/card/sim_token.h"
#include "standin/clock.h"
#include "standin/debug_output.h"
#include "velmora/velmora.h"

namespace {

// Room for the record read: 76 bytes, the status word and the frame header.
constexpr uint16_t kReportLength = 129;

decltype(&CheckKeyExist) LoadCheck() {
  unsetenv("VELMORA_DEBUG_OUTPUT");
  standin::ReloadDebugSink();
  void* library = dlopen(VELMORA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<decltype(&CheckKeyExist)>(dlsym(library, "CheckKeyExist"));
}

void BM_CheckKeyExist(benchmark::State& state, bool featureReports) {
  static const auto check = LoadCheck();
  if (check == nullptr) {
    state.SkipWithError("cannot load " VELMORA_LIBRARY_PATH);
    return;
  }
  const auto tokens = static_cast<unsigned>(state.range(0));
  const standin::VirtualClock clock;
  std::vector<std::shared_ptr<sim::HidFrontEnd>> fronts;
  for (unsigned i = 1; i <= tokens; ++i) {
    auto front = std::make_shared<sim::HidFrontEnd>(
        std::make_shared<sim::SimToken>(), featureReports ? sim::FeatureReportsOnly(kReportLength) : sim::InputOutputReports(kReportLength));
    front->Attach(i);
    fronts.push_back(front);
  }
  for (auto _ : state) {
    if (check() != 1) {
      state.SkipWithError("the tokens were not found");
      break;
    }
  }
  standin::DetachAllDevices();
  // Seconds per token examined.
  state.counters["per_token"] =
      benchmark::Counter(tokens, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_CheckKeyExist, FeatureReports, true)->Arg(1)->Arg(16)->Arg(127)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CheckKeyExist, InputReports, false)->Arg(1)->Arg(16)->Arg(127)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
