// Each library line the host reads, bound to the place that prints it: the
// format is found in its printer's source, and a line written by it is read
// back field by field.
#include "tools/velmora/library_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tools/velmora/device_examination.h"

namespace {

std::string Source(std::string_view file) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR "/") + std::string(file));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether source holds format as a string literal, the blanks of the
// printer's indentation before it allowed.
bool HoldsLiteral(const std::string& source, std::string_view format) {
  const std::string closed = std::string(format) + "\"";
  for (size_t at = source.find(closed); at != std::string::npos; at = source.find(closed, at + 1)) {
    size_t before = at;
    while (before > 0 && source[before - 1] == ' ') --before;
    if (before > 0 && source[before - 1] == '"') return true;
  }
  return false;
}

// A line as the printer would write it, each conversion given a sample.
std::string Sample(std::string_view format, size_t& conversions) {
  std::string line;
  conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      line += format[i];
      continue;
    }
    while (format[++i] == 'l' || (format[i] >= '0' && format[i] <= '9')) {
    }
    line += format[i] == 's' ? "api/x" : format[i] == 'd' ? "-12" : format[i] == 'X' ? "80006A82" : "1f";
    ++conversions;
  }
  return line;
}

TEST(LibraryLines, EachFormatIsPrintedWhereTheHostSaysAndReadsBack) {
  for (const LibraryLine& line : library_line::kAll) {
    EXPECT_TRUE(HoldsLiteral(Source(line.printer), line.format))
        << "tools/velmora/library_lines.h reads \"" << line.format << "\", which " << line.printer << " no longer prints";
    size_t conversions = 0;
    const std::string sample = Sample(line.format, conversions);
    const auto fields = MatchLine(line, sample);
    ASSERT_TRUE(fields.has_value()) << sample;
    EXPECT_EQ(fields->size(), conversions) << sample;
  }
}

TEST(LibraryLines, FieldsAndRefusals) {
  using namespace library_line;
  const auto reply = MatchLine(kReplyWithData, "SW:0x9000,szReply[0x2]:ABCD");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, (std::vector<std::string_view>{"9000", "2", "ABCD"}));
  const auto named = MatchLine(kNameCompared, "g_szFilter:KDXCSP_52_73_2G,szInfo:");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ((*named)[1], "");
  EXPECT_FALSE(MatchLine(kReplyStatus, "SW:0x9000,iRet=-1"));  // more than the format
  EXPECT_FALSE(MatchLine(kExchangeFailed, "SW:0x,iRet=-1"));     // a number without digits
  EXPECT_FALSE(MatchLine(kBeginFailed, "BeginTransaction err,x,1,ulRet=0x5"));
  EXPECT_TRUE(MatchLine(kRelockFailed, "BeginTransaction err,x,1,ulRet=0x5"));
  EXPECT_FALSE(MatchLine(kCommand, "szCommand"));
}

struct Cause {
  const char* name;
  std::vector<const char*> lines;  // after the information command's exchange
  const char* cause;
};

// The lowest fault of a failing exchange names the examination's cause; a
// fault an exchange got over is none.
TEST(LibraryLines, TheLowestFaultOfAFailedExchangeIsTheCause) {
  const std::vector<Cause> cases = {
      {"reply longer than the report",
       {"reply length=0x22 exceeds 0x1d", "SendData=0xffffffff", "SW:0xc,iRet=-1",
        "DBM Error:api/Velmora/dbm,1,ret=0x80000001,RT_UNKNOW_ERROR //x"},
       "reply length=0x22 exceeds 0x1d"},
      {"read failed",
       {"* ReadFile dwReturn=0x45d", "* ReadFile i=0x0", "* HidD_SetFeature dwReturn=0x45d",
        "SenCmd_Hid READBUF_FLG ==false", "SW:0xc,iRet=-1", "DBM Error:api/Velmora/dbm,1,ret=0x80000001,RT_UNKNOW_ERROR"},
       "ReadFile failed with Windows error 1117 (0x45d)"},
      {"select refused", {"SW:0x6a82", "DBM Error:api/Velmora/dbm,2,ret=0x80006A82,RT_FILE_NOT_FOUND"},
       "00A40000000002DF01 refused with status word 6A82"},
  };
  for (const Cause& c : cases) {
    CheckLineReader reader;
    for (const char* body : {"[THidTSP::OpenDevice", "THidTSP::OpenDevice]", "BeginTransaction In", "BeginTransaction Out",
                             "szCommand:803200020000FF", "  * HidD_GetFeature dwReturn=0x0", "SW:0x9000,szReply[0x1]:00",
                             "EndTransaction out", "BeginTransaction In", "BeginTransaction Out",
                             "szCommand:00A40000000002DF01"})
      reader.Feed(std::string("[1-1] ") + body + "\n");
    for (const char* body : c.lines) reader.Feed(std::string("[1-1]       ") + body + "\n");
    const auto examined = reader.Examinations();
    ASSERT_EQ(examined.size(), 1u) << c.name;
    EXPECT_EQ(examined[0].verdict, "command failed") << c.name;
    EXPECT_EQ(examined[0].cause, c.cause) << c.name;
  }
}

}  // namespace
