// How long a client waits for the token server's answer to one request
// before it counts the server as lost (the world file's serverTimeout).
#pragma once

#include <chrono>

namespace sim::tokend {

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{5000};
inline constexpr std::chrono::milliseconds kMaxRequestTimeout{600000};

}  // namespace sim::tokend
