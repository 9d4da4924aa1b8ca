#include "common/log.h"

#include <gtest/gtest.h>

#include <string>

#include "standin/debug_output.h"
#include "win32/kernel32.h"

namespace {

std::string Prefix() {
  return "[" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetCurrentThreadId()) + "] ";
}

constexpr size_t kLineSize = 10240;

TEST(DebugLog, WritesPrefixIndentTextAndLineFeed) {
  standin::DebugCapture capture;
  DebugLog(1, "Unknown");
  DebugLog(3, "count:%d", 1000);
  DebugLog(-2, "x=%s", "y");
  DebugLog(0, "%d-%s", 7, "z");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], Prefix() + "      Unknown\n");
  EXPECT_EQ(lines[1], Prefix() + std::string(18, ' ') + "count:1000\n");
  EXPECT_EQ(lines[2], Prefix() + "x=y\n");
  EXPECT_EQ(lines[3], Prefix() + "7-z\n");
}

TEST(DebugLog, EmptyTextWritesNothingButAlwaysWritesTheBareLine) {
  standin::DebugCapture capture;
  DebugLog(2, "%s", "");
  DebugLogAlways(2, "%s", "");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Prefix() + std::string(12, ' ') + "\n");
}

TEST(DebugLog, TextExactlyAsLongAsTheRoomIsWrittenWhole) {
  const size_t room = kLineSize - Prefix().size() - 6 - 2;
  const std::string exact(room, 'a');
  standin::DebugCapture capture;
  DebugLog(1, "%s", exact.c_str());
  DebugLogAlways(1, "%s", exact.c_str());
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.size() + 1, kLineSize);  // with its terminator the line fills the buffer
    EXPECT_EQ(line, Prefix() + "      " + exact + "\n");
  }
}

TEST(DebugLog, OneCharacterTooManyIsDroppedOrCut) {
  const size_t room = kLineSize - Prefix().size() - 6 - 2;
  const std::string tooLong(room + 1, 'b');
  standin::DebugCapture capture;
  DebugLog(1, "%s", tooLong.c_str());
  DebugLogAlways(1, "%s", tooLong.c_str());
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Prefix() + "      " + std::string(room, 'b') + "\n");
}

TEST(DebugLog, HugeLevelNeverRunsPastTheLine) {
  standin::DebugCapture capture;
  DebugLogAlways(100000, "tail");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LE(lines[0].size() + 1, kLineSize);
  EXPECT_EQ(lines[0].back(), '\n');
}

}  // namespace
