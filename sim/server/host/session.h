// One client connection: the hello, then requests answered in order until
// the client leaves. A bad request gets an error reply and the connection
// goes on; only a length prefix beyond the limit, which leaves no message
// boundary to resume at, ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/server/host/token_host.h"

namespace sim::tokend {

using LogLine = std::function<void(const std::string&)>;

// peerPid is the socket's peer process; a hello that names another pid (a
// relay speaking for its clients) is recorded in its place.
void ServeConnection(int fd, uint32_t peerPid, TokenHost& host, const LogLine& log);

}  // namespace sim::tokend
