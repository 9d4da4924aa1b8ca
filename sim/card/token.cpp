/*
 * Runs the default TransmitInto through Transmit, on a copy of the command.
 */
#include "sim/card/token.h"

namespace sim {

Token::~Token() = default;

void Token::TransmitInto(std::span<const uint8_t> apdu, std::vector<uint8_t>& reply) {
  reply = Transmit(std::vector<uint8_t>(apdu.begin(), apdu.end()));
}

}  // namespace sim
