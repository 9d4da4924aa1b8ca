// CheckKeyExist in a Wine prefix, which has no token: the answer 0, and the
// library's lines, read from the system's debug-output channel as a
// debug-output viewer reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "debug_lines.h"
#include "library_check.h"

namespace {

using testing::IsSupersetOf;

// "[pid-tid] ", six blanks per level, the text.
std::string Line(DWORD threadId, int level, const std::string& text) {
  return "[" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(threadId) + "] " +
         std::string(6 * static_cast<size_t>(level), ' ') + text + "\n";
}

TEST(KeyCheckOnWine, NoTokenAndTheListingLinesOnTheDebugChannel) {
  DebugLines channel;
  EXPECT_EQ(testing_support::windows::RunCheckKeyExist(), 0);
  const std::vector<std::string> lines = channel.Stop();

  const DWORD self = GetCurrentThreadId();
  EXPECT_THAT(lines, IsSupersetOf({Line(self, 2, "[THidTSP::EnumDevice"), Line(self, 2, "return value=0x00000000"),
                                   Line(self, 2, "THidTSP::EnumDevice]")}));
  const std::regex form("\\[" + std::to_string(GetCurrentProcessId()) + "-[0-9]+\\] ( {6})*[^ ].*\n");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, form)) << line;
}

}  // namespace
