#include "common/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/log_prefix.h"
#include "standin/debug_output.h"
#include "win32/kernel32.h"

namespace {

std::string Prefix() {
  return "[" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetCurrentThreadId()) + "] ";
}

constexpr size_t kLineSize = 10240;

// A text as its own format, as the library's fixed lines are written: it is
// copied, not expanded, and must give the lines that "%s" gives.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
void LogFixedText(int32_t level, const std::string& text) { DebugLog(level, text.c_str()); }
void LogFixedTextAlways(int32_t level, const std::string& text) { DebugLogAlways(level, text.c_str()); }
#pragma GCC diagnostic pop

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

// The prefix is written without printf: the same text as "[%d-%ld] ", down
// to the signs and the widest values.
TEST(DebugLog, PrefixIsWhatPrintfWrites) {
  const int32_t processIds[] = {0, 7, 10, 4096, INT32_MAX, -1, INT32_MIN};
  const long threadIds[] = {0, 9, 100, 2147483647L, static_cast<long>(UINT32_MAX), -1L, LONG_MAX, LONG_MIN};
  for (int32_t processId : processIds) {
    for (long threadId : threadIds) {
      char expected[kLogPrefixRoom];
      std::snprintf(expected, sizeof expected, "[%d-%ld] ", processId, threadId);
      char written[kLogPrefixRoom];
      EXPECT_EQ(WriteLogPrefix(written, processId, threadId), static_cast<int>(std::strlen(expected)));
      EXPECT_STREQ(written, expected);
    }
  }
}

TEST(DebugLog, EmptyTextWritesNothingButAlwaysWritesTheBareLine) {
  standin::DebugCapture capture;
  DebugLog(2, "%s", "");
  DebugLogAlways(2, "%s", "");
  LogFixedText(2, "");
  LogFixedTextAlways(2, "");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(line, Prefix() + std::string(12, ' ') + "\n");
}

TEST(DebugLog, TextExactlyAsLongAsTheRoomIsWrittenWhole) {
  const size_t room = kLineSize - Prefix().size() - 6 - 2;
  const std::string exact(room, 'a');
  standin::DebugCapture capture;
  DebugLog(1, "%s", exact.c_str());
  DebugLogAlways(1, "%s", exact.c_str());
  LogFixedText(1, exact);
  LogFixedTextAlways(1, exact);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.size() + 1, kLineSize);  // with its terminator the line fills the buffer
    EXPECT_EQ(line, Prefix() + "      " + exact + "\n");
  }
}

TEST(DebugLog, TextsLongerThanTheRoomAreDroppedOrCut) {
  const size_t room = kLineSize - Prefix().size() - 6 - 2;
  for (size_t length : {room + 1, 3 * kLineSize}) {
    SCOPED_TRACE(length);
    const std::string tooLong(length, 'b');
    standin::DebugCapture capture;
    DebugLog(1, "%s", tooLong.c_str());
    DebugLogAlways(1, "%s", tooLong.c_str());
    LogFixedText(1, tooLong);
    LogFixedTextAlways(1, tooLong);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) EXPECT_EQ(line, Prefix() + "      " + std::string(room, 'b') + "\n");
  }
}

// A null format and a format that fails to expand count as a text that did
// not fit: DebugLog drops the line, DebugLogAlways keeps what was expanded.
TEST(DebugLog, NullOrFailingFormatIsTreatedAsATextThatDidNotFit) {
  const char* const noFormat = nullptr;
  const wchar_t unconvertible[] = {0x100, 0};  // no narrow form in the C locale
  standin::DebugCapture capture;
  DebugLog(0, noFormat);
  DebugLog(0, "ab%lsc", unconvertible);
  DebugLogAlways(2, noFormat);
  DebugLogAlways(0, "ab%lsc", unconvertible);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Prefix() + std::string(12, ' ') + "\n");
  ASSERT_GE(lines[1].size(), Prefix().size() + 1);
  EXPECT_EQ(lines[1].substr(0, Prefix().size()), Prefix());
  EXPECT_EQ(lines[1].back(), '\n');
  // Only what the expansion wrote before it failed, nothing of the buffer behind it.
  const std::string text = lines[1].substr(Prefix().size(), lines[1].size() - Prefix().size() - 1);
  EXPECT_EQ(std::string("ab").substr(0, text.size()), text);
}

TEST(DebugLog, HugeLevelNeverRunsPastTheLine) {
  standin::DebugCapture capture;
  for (int32_t level : {100000, INT32_MAX}) DebugLogAlways(level, "tail");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_LE(line.size() + 1, kLineSize);
    EXPECT_GE(line.size() + 1, kLineSize - 6 - 4) << "the indentation fills the line";
    EXPECT_EQ(line.substr(0, Prefix().size()), Prefix());
    EXPECT_EQ(line.back(), '\n');
    // Blanks, then as much of the text as fits.
    const std::string body = line.substr(Prefix().size(), line.size() - Prefix().size() - 1);
    const size_t text = body.find_first_not_of(' ');
    if (text != std::string::npos) {
      EXPECT_EQ(std::string("tail").substr(0, body.size() - text), body.substr(text));
    }
  }
}

}  // namespace
