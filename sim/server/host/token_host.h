// The tokens a server holds: a world's HID and mass-storage tokens behind
// their front ends, each with a lock that serialises its exchanges and a
// trace of them that names the client process of each. Plug-in tokens are
// not served: they live in the process that loads the plug-in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/server/protocol.h"
#include "sim/transport/token_transport.h"
#include "standin/device_bus.h"

namespace sim::tokend {

class TracedToken;

class TokenHost {
 public:
  // Serves the HID and mass-storage tokens among tokens, in their order.
  explicit TokenHost(const std::vector<TokenWorld>& tokens);
  ~TokenHost();

  std::vector<DeviceInfo> Devices() const;

  // Runs one transport call on device id for client pid, under the device's
  // lock. An unplugged device answers ERROR_DEVICE_NOT_CONNECTED without the
  // call. Throws ProtocolError for an unknown id or a call of the other
  // transport (wantHid: the call is a HID one).
  DWORD Exchange(uint16_t id, uint32_t pid, bool wantHid, const std::function<DWORD(standin::Device&)>& call);

  // A handle of HID device id with its own input-report queue, and its end.
  // Both work on an unplugged device too. Throw as Exchange does.
  uint32_t OpenHandle(uint16_t id);
  void CloseHandle(uint16_t id, uint32_t handle);

  void Plug(uint16_t id, bool present);
  // Back to power-up; the trace stays.
  void Reset(uint16_t id);
  // The oldest records whose encoding fits budget bytes; with clear, those
  // are taken out of the trace. left: how many stay behind them.
  std::vector<TraceRecord> Trace(uint16_t id, bool clear, size_t budget, uint32_t& left);

 private:
  struct Served;
  Served& Find(uint16_t id) const;
  std::vector<std::unique_ptr<Served>> devices_;
};

}  // namespace sim::tokend
