/*
 * Resolves CheckKeyExist from the built library and builds simulated tokens behind the front end
 * that a transport calls for. Benchmarks get the function through CheckOrSkip, which relies on
 * LoadedCheck's cached result, and get their devices from AttachTokens, which calls AttachToken
 * once per instance number.
 */
#include "bench_tokens.h"

#include <dlfcn.h>

#include <cstdlib>

#include "sim/card/sim_token.h"
#include "sim/transport/bot_front_end.h"
#include "sim/transport/hid_front_end.h"
#include "standin/debug_output.h"

namespace bench {

decltype(&CheckKeyExist) LoadedCheck() {
  // The static's initializer runs once, on the first call; a failed load is kept as well, so later
  // calls return null without trying again.
  static const auto check = [] {
    unsetenv("VELMORA_DEBUG_OUTPUT");
    standin::ReloadDebugSink();
    void* library = dlopen(VELMORA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // Null also when the symbol is missing. The handle is not closed, so the pointer stays valid
    // for the life of the process.
    return library == nullptr ? nullptr : reinterpret_cast<decltype(&CheckKeyExist)>(dlsym(library, "CheckKeyExist"));
  }();
  return check;
}

decltype(&CheckKeyExist) CheckOrSkip(benchmark::State& state) {
  const auto check = LoadedCheck();
  if (check == nullptr) state.SkipWithError("cannot load " VELMORA_LIBRARY_PATH);
  return check;
}

std::vector<std::shared_ptr<void>> AttachTokens(Transport transport, unsigned count) {
  std::vector<std::shared_ptr<void>> fronts;
  // Avoids regrowing the vector while attaching, which matters where the attaching itself is
  // timed.
  fronts.reserve(count);
  for (unsigned i = 1; i <= count; ++i) fronts.push_back(AttachToken(transport, i));
  return fronts;
}

std::shared_ptr<void> AttachToken(Transport transport, unsigned instance) {
  auto token = std::make_shared<sim::SimToken>();
  if (transport == Transport::kMassStorage || transport == Transport::kCdRom) {
    auto front = std::make_shared<sim::BotFrontEnd>(token);
    front->Attach(transport == Transport::kCdRom ? sim::BotInterface::kCdRom : sim::BotInterface::kDisk, instance);
    // The shared_ptr<void> keeps the deleter of the concrete front end, so the right destructor
    // runs although the type is erased.
    return front;
  }
  // Both mass-storage kinds have returned above, so whatever is not kFeatureReports here is
  // kInputReports.
  auto front = std::make_shared<sim::HidFrontEnd>(token, transport == Transport::kFeatureReports
                                                             ? sim::FeatureReportsOnly(kReportLength)
                                                             : sim::InputOutputReports(kReportLength));
  front->Attach(instance);
  return front;
}

}  // namespace bench
