#include "token_wait.h"

#include <optional>

#include "device_listing.h"
#include "local_time.h"
#include "stop_signal.h"

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);
constexpr auto kSayInterval = std::chrono::seconds(1);

std::string WaitingFor(const std::vector<ListedDevice>& devices, const std::vector<std::string>& kept) {
  if (kept.empty()) return std::to_string(devices.size()) + " device(s) listed, none of the family";
  return std::to_string(kept.size()) + " device(s) of the family kept, none matches";
}

}  // namespace

TokenWaitResult WaitForToken(std::chrono::milliseconds limit,
                             const std::function<KeyCheckRun(const std::vector<std::string>&)>& check,
                             const std::function<void(const std::string&)>& say) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto until = std::chrono::system_clock::now() + limit;
  TokenWaitResult result;
  std::optional<std::vector<std::string>> checked;
  std::string told;
  std::optional<Clock::time_point> toldAt;
  for (;;) {
    const std::vector<ListedDevice> devices = ListDevices();
    const std::vector<std::string> kept = KeptPaths(devices);
    if (checked != kept) {
      result.run = check(kept);
      checked = kept;
      if (result.run.answer != 0) return result;  // a token, or no library
    }
    result.stopSignal = StopSignal();
    if (result.stopSignal != 0 || Clock::now() - start >= limit) return result;
    const std::string line = "waiting until " + TimeOfDay(until, false) + " for a token of the family: " +
                             WaitingFor(devices, kept);
    if (line != told && (!toldAt || Clock::now() - *toldAt >= kSayInterval)) {
      say(line);
      told = line;
      toldAt = Clock::now();
    }
    SleepUnlessStopped(std::min<std::chrono::milliseconds>(
        kPollInterval, std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - start)) +
                           std::chrono::milliseconds(1)));
  }
}
