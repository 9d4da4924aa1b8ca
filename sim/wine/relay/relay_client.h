// A request to the token server through the relay's pipe, from any program
// of the prefix: the server's own messages (docs/token-server.md).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim::wine {

// The reply to one whole request message; nothing when the relay is not
// there or closes the connection without a reply.
std::optional<std::vector<uint8_t>> RelayRequest(const std::vector<uint8_t>& message);

}  // namespace sim::wine
