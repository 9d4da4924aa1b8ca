// Shared pieces of the mass-storage provider tests: the retry lines and a
// fixture with a virtual clock and a clean bus.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/log_lines.h"
#include "middleware/DTM/providers/bot_tsp.h"
#include "sim/transport/bot_front_end.h"
#include "standin/clock.h"
#include "standin/debug_output.h"
#include "standin/device_bus.h"

namespace testing_support::bot {

inline const std::string kArrows(27, '>');

// The caller passes `lastError` already formatted, because it goes into the expected line
// unchanged, while dwRet is fixed at 0.
inline std::string WriteRetryLine(int loop, const char* lastError) {
  return testing_support::LogLine(2, "SendCmd_BotU(WRITEBUF_FLG) continue " + kArrows + "loop=" + std::to_string(loop) +
                              ",dwLastError=" + lastError + ",dwRet=0");
}

inline std::string ReadRetryLine(int loop, const char* lastError, int ret, uint32_t received) {
  return testing_support::LogLine(2, "SendCmd_BotU(READBUF_FLG) continue " + kArrows + "loop=" + std::to_string(loop) +
                              ",dwLastError=" + lastError + ",dwRet=" + std::to_string(ret) +
                              ",nResp=" + std::to_string(received));
}

class BotTspTest : public ::testing::Test {
 protected:
  // Devices and faults are set through free functions and are not held by the fixture, so without
  // this reset they would carry over into the next test in the same process.
  void TearDown() override {
    standin::DetachAllDevices();
    standin::SetSetupApiFaults({});
  }

  // Members are destroyed in reverse order: the provider goes first, while the clock and the log
  // capture still exist.
  standin::VirtualClock clock_;
  standin::DebugCapture log_;
  TBotTSP tsp_;
};

}  // namespace testing_support::bot
