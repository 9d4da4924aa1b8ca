/*
 * Holds FormatCommonConversions to the results of the C library's printf family. Format and Printf
 * expand the same arguments into buffers of equal size, and ExpectAsPrintf compares text and
 * length for several sizes. Formats outside the supported set must be refused, which the taken
 * flag reports.
 */
#include "common/log_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

struct Result {
  bool taken = false;
  int length = 0;
  std::string text;
};

Result Format(size_t room, const char* format, ...) {
  // room leaves out the terminator, hence the extra byte. The '#' filler would show up in the text
  // if the terminator were missing or came too late.
  std::string out(room + 1, '#');
  Result result;
  va_list args;
  va_start(args, format);
  result.taken = FormatCommonConversions(out.data(), room, format, args, &result.length);
  va_end(args);
  result.text = out.c_str();
  return result;
}

std::string Printf(size_t room, const char* format, ...) {
  std::string out(room + 1, '#');
  va_list args;
  va_start(args, format);
  // vsnprintf counts the terminator in its size, so room + 1 gives both sides the same space.
  std::vsnprintf(out.data(), room + 1, format, args);
  va_end(args);
  return out.c_str();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

// Each case is expanded here and by vsnprintf, with room enough and with a
// room that cuts the text, and must give the same characters and length.
template <class... Args>
void ExpectAsPrintf(const char* format, Args... args) {
  SCOPED_TRACE(format);
  const int whole = std::snprintf(nullptr, 0, format, args...);
  // The reported length must stay whole even where the text is cut: "SendData=0x%08x" makes 19
  // characters, and half of that, 9, keeps just "SendData=".
  for (size_t room : {size_t{200}, size_t{0}, size_t{1}, static_cast<size_t>(whole / 2)}) {
    SCOPED_TRACE(room);
    const Result result = Format(room, format, args...);
    ASSERT_TRUE(result.taken);
    EXPECT_EQ(result.length, whole);
    EXPECT_EQ(result.text, Printf(room, format, args...));
  }
}

TEST(FormatCommonConversions, ExpandsAsPrintfDoes) {
  ExpectAsPrintf("SendData=0x%08x", 0xFFFFFFFFu);
  ExpectAsPrintf("return value=0x%08x", 2u);
  ExpectAsPrintf("SW:0x%x,szReply[0x%x]:%s", 0x9000u, 0x20u, "2021222324252627");
  // INT_MIN is written as a difference because 2147483648 does not fit an int. It has no positive
  // counterpart either, so an expansion cannot simply negate it as an int.
  ExpectAsPrintf("SW:0x%X,iRet=%d", 0xABCDEFu, -2147483647 - 1);
  ExpectAsPrintf("dwMajorVersion=%d, dwMinorVersion=%d,dwBuildNumber=%d", 10, 0, 19045);
  ExpectAsPrintf("%d|%d|%d|%u|%u", 0, INT_MAX, -1, 0u, UINT_MAX);
  ExpectAsPrintf("%ld|%ld|%lu|%lx|%lX", LONG_MAX, LONG_MIN, ULONG_MAX, ULONG_MAX, 0xBEEFUL);
  // A sign takes up part of the width and stands before the zeros: -42 in %05d is -0042.
  ExpectAsPrintf("%5d|%05d|%05d|%3x|%02X|%1d|%012ld", 42, 42, -42, 0xAu, 0xABCu, 12345, -7L);
  ExpectAsPrintf("100%% of %s%s, 0%%", "", "everything");
  ExpectAsPrintf("%s", "no text around it");
  ExpectAsPrintf("XSendAPDU err,%s,%d,n=%d,replySize=%lu", "TSPBase.cpp", 34, 1, 4096UL);
}

// Anything else is refused before a byte is written, and left to vsnprintf;
// so is a null string, whose text differs between C libraries.
TEST(FormatCommonConversions, LeavesOtherFormatsToPrintf) {
  const char* const none = nullptr;
  EXPECT_FALSE(Format(100, "%c", 'a').taken);
  EXPECT_FALSE(Format(100, "%-5d", 1).taken);
  EXPECT_FALSE(Format(100, "%+d", 1).taken);
  EXPECT_FALSE(Format(100, "%.3d", 1).taken);
  EXPECT_FALSE(Format(100, "%*d", 3, 1).taken);
  EXPECT_FALSE(Format(100, "%lld", 1LL).taken);
  EXPECT_FALSE(Format(100, "%ls", L"w").taken);
  EXPECT_FALSE(Format(100, "%5s", "a").taken);
  EXPECT_FALSE(Format(100, "%00d", 1).taken);
  EXPECT_FALSE(Format(100, "%065d", 1).taken);
  EXPECT_FALSE(Format(100, "%p", static_cast<void*>(nullptr)).taken);
  EXPECT_FALSE(Format(100, "tail%").taken);
  // The null comes second, behind a %d that would be taken on its own.
  EXPECT_FALSE(Format(100, "%d,%s", 1, none).taken);
}

#pragma GCC diagnostic pop

}  // namespace
