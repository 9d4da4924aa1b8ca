#include "sim/wine/relay/relay_client.h"

#include <windows.h>

#include "sim/wine/relay/pipe_messages.h"
#include "sim/wine/relay/relay.h"

namespace sim::wine {

namespace {

constexpr DWORD kBusyWaitMs = 5000;  // every instance taken: the relay makes the next one at once

}  // namespace

std::optional<std::vector<uint8_t>> RelayRequest(const std::vector<uint8_t>& message) {
  HANDLE pipe = CreateFileA(kRelayPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && WaitNamedPipeA(kRelayPipe, kBusyWaitMs))
    pipe = CreateFileA(kRelayPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<uint8_t> reply;
  const bool answered = WriteAll(pipe, message) && MessageReader(pipe).Next(reply) == ReadStatus::kOk;
  CloseHandle(pipe);
  if (!answered) return std::nullopt;
  return reply;
}

}  // namespace sim::wine
