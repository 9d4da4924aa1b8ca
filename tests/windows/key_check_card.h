// A card that answers the commands of the key check, for tests that decide
// every byte a driver passes: SELECT of DF01 and of 0001, READ BINARY of
// the 76-byte identification record (byte 4 the name's length, the name from
// byte 5) and the information command 80 32 (a block without line
// protection, 6Cxx for a wrong Le).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support::bot {

struct KeyCheckCardConfig {
  std::string name = "KDXCSP_52_73_2G";
  uint16_t selectStatus = 0x9000;  // the answer to SELECT DF01
};

// The reply to one command APDU: data, then the status word.
std::vector<uint8_t> KeyCheckAnswer(const KeyCheckCardConfig& config, const std::vector<uint8_t>& apdu);

}  // namespace testing_support::bot
