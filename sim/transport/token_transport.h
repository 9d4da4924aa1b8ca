// A token as a world sets it up: the token itself, the transport it
// attaches by, with that transport's settings and faults. The world file
// lists them (sim/world/world_config.h); a token server serves them.
#pragma once

#include <string>

#include "sim/card/sim_token.h"
#include "sim/transport/bot_front_end.h"
#include "sim/transport/hid_front_end.h"

namespace sim {

enum class Transport {
  kHid,         // input and output reports
  kHidFeature,  // feature reports only
  kDisk,        // mass storage, disk interface
  kCdrom,       // mass storage, CD-ROM interface
  kPlugin,      // served by the sample plug-in
};

struct TokenWorld {
  Transport transport = Transport::kHid;
  std::string path;    // the default path of its transport when the file gives none
  HidConfig hid;       // HID transports only
  HidFaults hidFaults;
  BotFaults botFaults;
  SimTokenConfig token;
};

}  // namespace sim
