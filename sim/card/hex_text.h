// Bytes as upper-case hex text, the form in which the simulated machine
// names commands (faults, traces).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

std::string ToHex(const std::vector<uint8_t>& bytes);

}  // namespace sim
