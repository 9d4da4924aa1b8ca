// A provider for unit tests: answers each SendData with the next scripted
// reply (hex text, status word included) or failure result, and records the
// command bytes it was given.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "common/hex.h"
#include "middleware/DTM/tsp_base.h"
#include "middleware/DTM/device.h"
#include "support/stub_provider.h"

namespace testing_support {

class FakeProvider : public testing_support::StubProvider {
 public:

  int32_t SendData(void*, const uint8_t* data, uint32_t length, uint8_t* reply, uint32_t replyCapacity) override {
    std::string sent(2 * length + 1, '\0');
    BytesToHex(sent.data(), data, static_cast<int32_t>(length));
    sent.pop_back();
    commands.push_back(sent);
    if (script.empty()) return -1;
    const auto next = script.front();
    script.pop_front();
    if (const int32_t* failure = std::get_if<int32_t>(&next)) return *failure;
    const std::string& text = std::get<std::string>(next);
    if (text.size() / 2 > replyCapacity) return -1;
    return HexToBytes(reply, text.c_str(), static_cast<int32_t>(text.size()));
  }

  // Queues a reply given as hex text (data, then SW1 SW2).
  void Answer(const std::string& replyHex) { script.emplace_back(replyHex); }
  // Queues a failing transfer.
  void Fail(int32_t result = -1) { script.emplace_back(result); }

  std::deque<std::variant<std::string, int32_t>> script;
  std::vector<std::string> commands;  // upper-case hex of every APDU received
};

// An opened device on a provider, protected when a session key is given.
struct FakeDevice {
  explicit FakeDevice(TBaseTSP& provider) {
    device.pTSP = &provider;
    device.hDevice = this;
  }
  void Protect(const uint8_t (&key)[8]) {
    device.bLineProtect = 1;
    std::memcpy(device.abSessionKey, key, sizeof key);
  }
  TDevice device;
};

}  // namespace testing_support
