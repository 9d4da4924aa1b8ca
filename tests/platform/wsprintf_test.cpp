/*
 * Checks that wsprintfA returns the length without the terminator, cuts long text and tolerates
 * null arguments.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32/user32.h"

namespace {

constexpr size_t kLimit = 1024;

TEST(Wsprintf, FormatsAndReturnsTheCharactersWritten) {
  char buffer[kLimit + 1] = {};
  EXPECT_EQ(wsprintfA(buffer, "%d-%x-%s", 30, 0x1e, "z"), 7);
  EXPECT_STREQ(buffer, "30-1e-z");
  EXPECT_EQ(wsprintfA(buffer, "%s", ""), 0);
  EXPECT_STREQ(buffer, "");
}

// Never more than 1024 characters and the terminator, however long the text.
TEST(Wsprintf, CutsAtTheLimit) {
  // Lengths 1024, 1025 and 4096 all return 1024, so the result does not tell an exact fit from a
  // cut.
  for (size_t length : {kLimit, kLimit + 1, 4 * kLimit}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'w');
    char buffer[kLimit + 8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(wsprintfA(buffer, "%s", text.c_str()), static_cast<int>(kLimit));
    EXPECT_EQ(std::string(buffer), std::string(kLimit, 'w'));
    // The terminator sits at index 1024; index 1025 must keep its fill, and the spare bytes make a
    // small overrun visible.
    EXPECT_EQ(buffer[kLimit + 1], '#');
  }
}

TEST(Wsprintf, NullBufferOrFormatWritesNothing) {
  const char* const noFormat = nullptr;
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(wsprintfA(nullptr, "%d", 1), 0);
  EXPECT_EQ(wsprintfA(buffer, noFormat), 0);
  EXPECT_EQ(buffer[0], '#');
}

}  // namespace
