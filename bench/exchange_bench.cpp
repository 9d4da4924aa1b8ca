// The exchange path alone: one APDU through a provider's SendData to a
// simulated token and its reply back, with the library's code linked into
// this program. Allocations are charged by module as in allocation_bench;
// here the library's module is this program. Budget: the library allocates
// nothing on this path.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "allocation_origin.h"
#include "middleware/DTM/providers/bot_tsp.h"
#include "middleware/DTM/providers/hid_tsp.h"
#include "sim/card/record_ring.h"
#include "sim/card/sim_token.h"
#include "sim/transport/bot_front_end.h"
#include "sim/transport/hid_front_end.h"
#include "standin/clock.h"
#include "standin/device_bus.h"

namespace {

const std::vector<uint8_t> kSelectDf = {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01};

template <class Provider>
void BM_ExchangeAllocations(benchmark::State& state) {
  const standin::VirtualClock clock;
  auto token = std::make_shared<sim::SimToken>();
  std::string path;
  std::shared_ptr<standin::Device> front;
  if constexpr (std::is_same_v<Provider, THidTSP>) {
    auto hid = std::make_shared<sim::HidFrontEnd>(token, sim::FeatureReportsOnly(129));
    path = hid->Attach(1);
    front = hid;
  } else {
    auto bot = std::make_shared<sim::BotFrontEnd>(token);
    path = bot->Attach(sim::BotInterface::kDisk, 1);
    front = bot;
  }
  Provider provider;
  void* device = provider.OpenDevice(path.c_str());
  uint8_t reply[1024];
  if (device == nullptr) {
    state.SkipWithError("the device does not open");
    return;
  }
  // The token's and front end's records fill first: what is counted is the steady state.
  for (size_t i = 0; i < sim::kRecordCapacity; ++i)
    provider.SendData(device, kSelectDf.data(), static_cast<uint32_t>(kSelectDf.size()), reply, sizeof reply);
  bench::StartCharging(reinterpret_cast<const void*>(&BM_ExchangeAllocations<Provider>));
  for (auto _ : state)
    if (provider.SendData(device, kSelectDf.data(), static_cast<uint32_t>(kSelectDf.size()), reply, sizeof reply) < 2)
      state.SkipWithError("the exchange failed");
  const bench::Origins origins = bench::StopCharging();
  provider.CloseDevice(device);
  standin::DetachAllDevices();
  state.counters["library_allocs_per_exchange"] =
      benchmark::Counter(static_cast<double>(origins.library), benchmark::Counter::kAvgIterations);
  state.counters["rest_allocs_per_exchange"] =
      benchmark::Counter(static_cast<double>(origins.rest), benchmark::Counter::kAvgIterations);
}

BENCHMARK_TEMPLATE(BM_ExchangeAllocations, THidTSP)->Iterations(1000);
BENCHMARK_TEMPLATE(BM_ExchangeAllocations, TBotTSP)->Iterations(1000);

}  // namespace
