// Shared pieces of the HID provider tests: the debug lines as bare texts and
// a fixture with a virtual clock and a recording token.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "middleware/DTM/providers/hid_tsp.h"
#include "middleware/DTM/providers/hid_transfer.h"
#include "sim/transport/hid_front_end.h"
#include "standin/clock.h"
#include "standin/debug_output.h"
#include "support/hid_report.h"
#include "support/recording_token.h"

namespace testing_support::hid {

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

using testing_support::RecordingToken;
using testing_support::Report;

// The provider's lines without "[pid-tid] ", the level-2 indentation and the
// line feed.
inline Texts TextsOf(const standin::DebugCapture& capture) {
  const std::string indent(12, ' ');
  Texts texts;
  for (const std::string& line : capture.Lines()) {
    const size_t start = line.find("] ") + 2;
    EXPECT_EQ(line.compare(start, indent.size(), indent), 0) << line;
    EXPECT_EQ(line.back(), '\n');
    texts.push_back(line.substr(start + indent.size(), line.size() - start - indent.size() - 1));
  }
  return texts;
}

template <class... Args>
std::string Format(const char* format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

class HidTspTest : public ::testing::Test {
 protected:
  void TearDown() override {
    standin::DetachAllDevices();
    standin::SetSetupApiFaults({});
  }

  std::shared_ptr<sim::HidFrontEnd> Plug(const sim::HidConfig& config, unsigned instance = 1) {
    auto front = std::make_shared<sim::HidFrontEnd>(token_, config);
    paths_.push_back(front->Attach(instance));
    return front;
  }

  standin::VirtualClock clock_;
  standin::DebugCapture log_;
  THidTSP tsp_;
  std::shared_ptr<RecordingToken> token_ = std::make_shared<RecordingToken>();
  std::vector<std::string> paths_;
};

}  // namespace testing_support::hid
