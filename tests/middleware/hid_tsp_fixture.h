// Shared pieces of the HID provider tests: a token that records what it got,
// the debug lines as bare texts, and a fixture with a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "middleware/DTM/providers/HidTSP.h"
#include "middleware/DTM/providers/HidTransfer.h"
#include "sim/hid_front_end.h"
#include "standin/clock.h"
#include "standin/debug_output.h"

namespace hid_test {

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

class RecordingToken : public sim::Token {
 public:
  Bytes Transmit(const Bytes& apdu) override {
    received.push_back(apdu);
    return reply;
  }
  Bytes reply = {0x90, 0x00};
  std::vector<Bytes> received;
};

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

// A report of `length` bytes: report ID 0, the frame, zeros.
inline Bytes Report(size_t length, const Bytes& frame) {
  Bytes report(length, 0);
  std::copy(frame.begin(), frame.end(), report.begin() + 1);
  return report;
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

}  // namespace hid_test
