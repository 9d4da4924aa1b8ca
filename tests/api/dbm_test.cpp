/*
 * Runs the selection, read and information calls of the command layer against a scripted provider.
 * A test queues hex replies with Answer or a broken exchange with Fail, makes the call, and then
 * compares the result code, the commands recorded in tsp.commands and the caller's buffer and
 * length. The DbmTest fixture holds that shared state together with a log capture, from which it
 * checks the failure lines. Replies have to be queued before the call that consumes them, and log
 * lines add up within a test until the capture is cleared. Tables of cases cover refused
 * arguments, failed exchanges and status words.
 */
#include "api/Velmora/dbm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api/Velmora/result_codes.h"
#include "support/fake_provider.h"
#include "support/log_lines.h"
#include "standin/debug_output.h"

namespace {

// Hex text of count bytes that rise by one from first and wrap after FF: DataBytes(3, 0xFE) gives
// "FEFF00". As byte k is first + k, a shifted or truncated copy shows up in a single comparison.
std::string DataBytes(size_t count, int first = 0) {
  std::string hex;
  char pair[3];
  for (size_t k = 0; k < count; ++k) {
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>((first + k) & 0xFF));
    hex += pair;
  }
  return hex;
}

// googletest builds a new fixture object for each test, so the script, the recorded commands, the
// zeroed buffer and the log capture do not carry over from one test to the next.
class DbmTest : public testing::Test {
 protected:
  // The failure lines written so far, each checked for its layout; returns
  // their site numbers.
  std::vector<int> FailureSites(uint32_t code) {
    // With its line feed removed, head ends just where the site number begins, and can be compared
    // as a prefix.
    std::string head = testing_support::LogLine(0, "DBM Error:api/Velmora/dbm,");
    head.pop_back();  // the line feed
    const std::string tail = ",ret=" + Hex(code) + "," + DBM_GetErrorText(code) + "\n";
    std::vector<int> sites;
    for (const std::string& line : capture.Lines()) {
      // Other log lines are skipped, but every line with this mark is collected whatever its code;
      // a wrong code then fails the comparison with tail.
      if (line.find("DBM Error") == std::string::npos) continue;
      EXPECT_EQ(line.substr(0, head.size()), head) << line;
      size_t digits = 0;
      // stoi stops at the comma after the number and leaves in digits how many characters it used.
      // For "12,ret=..." that is 2, so the comparison with tail starts at the comma.
      const int site = std::stoi(line.substr(head.size()), &digits);
      EXPECT_EQ(line.substr(head.size() + digits), tail);
      sites.push_back(site);
    }
    return sites;
  }
  // Checks that exactly one failure line with code was written.
  int ExpectOneFailure(uint32_t code) {
    const std::vector<int> sites = FailureSites(code);
    EXPECT_EQ(sites.size(), 1u);
    // The expectation above does not end the function, so an empty list has to be handled here;
    // front() on it would be undefined.
    return sites.empty() ? -1 : sites.front();
  }
  // The code 0 plays no part in finding lines: any failure line makes the list non-empty, whatever
  // code it carries.
  void ExpectNoFailure() { EXPECT_TRUE(FailureSites(0).empty()); }

  static std::string Hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
  }

  // Has to come before fake, which is initialised from it.
  testing_support::FakeProvider tsp;
  testing_support::FakeDevice fake{tsp};
  TDevice* device = &fake.device;
  uint8_t data[1024] = {};
  int32_t length = 0;
  standin::DebugCapture capture;
};

// A second invalid device pointer besides null. It points at no object, so a call has to refuse it
// before reading any field through it.
TDevice* const kAllOnes = reinterpret_cast<TDevice*>(~uintptr_t{0});

// One call with a bad argument. The lambda is offered valid arguments and replaces the one under
// test, while a bad count goes in through the count field.
struct RejectedCall {
  const char* name;
  std::function<uint32_t(TDevice* device, uint8_t* data, int32_t* length)> call;
  int32_t count = 76;  // what length holds before the call
  // googletest finds PrintTo by argument lookup and shows the case name in its messages in place
  // of the raw bytes of the struct.
  friend void PrintTo(const RejectedCall& c, std::ostream* os) { *os << c.name; }
};

class DbmArgumentTest : public DbmTest, public testing::WithParamInterface<RejectedCall> {};

TEST_P(DbmArgumentTest, IsRefusedLoggedAndNothingSent) {
  length = GetParam().count;
  // A marker in the zeroed buffer: a write of reply data or a clearing of the buffer would both
  // change it.
  data[0] = 0xEE;
  EXPECT_EQ(GetParam().call(device, data, &length), RT_INVALID_PARAMETER);
  // The refusal has to come before the exchange; a command that was sent and then failed would be
  // recorded here.
  EXPECT_TRUE(tsp.commands.empty());
  EXPECT_EQ(length, GetParam().count);
  EXPECT_EQ(data[0], 0xEE);
  ExpectOneFailure(RT_INVALID_PARAMETER);
}

// Several values lie just beyond a limit whose last good value is used in
// ReadBinaryBuildsItsCommandFromOffsetAndLength: offset 0x8000 against 0x7FFF, and length 65536
// against 65535. The closing lambda supplies the test names, which googletest requires to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbmArgumentTest,
    testing::Values(
        RejectedCall{"SelectDfNullDevice", [](TDevice*, uint8_t* d, int32_t* l) { return DBM_SelectDF(nullptr, 0xDF01, d, l); }},
        RejectedCall{"SelectDfAllOnesDevice", [](TDevice*, uint8_t* d, int32_t* l) { return DBM_SelectDF(kAllOnes, 0xDF01, d, l); }},
        RejectedCall{"SelectDfNullData", [](TDevice* dev, uint8_t*, int32_t* l) { return DBM_SelectDF(dev, 0xDF01, nullptr, l); }},
        RejectedCall{"SelectDfNullLength", [](TDevice* dev, uint8_t* d, int32_t*) { return DBM_SelectDF(dev, 0xDF01, d, nullptr); }},
        RejectedCall{"SelectDfFid0", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_SelectDF(dev, 0x0000, d, l); }},
        RejectedCall{"SelectDfFidFFFF", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_SelectDF(dev, 0xFFFF, d, l); }},
        RejectedCall{"SelectDfNegativeSize", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_SelectDF(dev, 0xDF01, d, l); }, -1},
        RejectedCall{"SelectEfNullDevice", [](TDevice*, uint8_t*, int32_t*) { return DBM_SelectEF(nullptr, 0x0001); }},
        RejectedCall{"SelectEfAllOnesDevice", [](TDevice*, uint8_t*, int32_t*) { return DBM_SelectEF(kAllOnes, 0x0001); }},
        RejectedCall{"SelectEfFid0", [](TDevice* dev, uint8_t*, int32_t*) { return DBM_SelectEF(dev, 0x0000); }},
        RejectedCall{"SelectEfFidFFFF", [](TDevice* dev, uint8_t*, int32_t*) { return DBM_SelectEF(dev, 0xFFFF); }},
        RejectedCall{"ReadNullDevice", [](TDevice*, uint8_t* d, int32_t* l) { return DBM_ReadBinary(nullptr, 0, d, l); }},
        RejectedCall{"ReadAllOnesDevice", [](TDevice*, uint8_t* d, int32_t* l) { return DBM_ReadBinary(kAllOnes, 0, d, l); }},
        RejectedCall{"ReadNullData", [](TDevice* dev, uint8_t*, int32_t* l) { return DBM_ReadBinary(dev, 0, nullptr, l); }},
        RejectedCall{"ReadNullLength", [](TDevice* dev, uint8_t* d, int32_t*) { return DBM_ReadBinary(dev, 0, d, nullptr); }},
        RejectedCall{"ReadOffset8000", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_ReadBinary(dev, 0x8000, d, l); }},
        RejectedCall{"ReadLength65536", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_ReadBinary(dev, 0, d, l); }, 65536},
        RejectedCall{"ReadNegativeLength", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_ReadBinary(dev, 0, d, l); }, -1},
        RejectedCall{"InfoNullDevice", [](TDevice*, uint8_t* d, int32_t* l) { return DBM_GetInfo(nullptr, 2, d, l); }},
        RejectedCall{"InfoAllOnesDevice", [](TDevice*, uint8_t* d, int32_t* l) { return DBM_GetInfo(kAllOnes, 2, d, l); }},
        RejectedCall{"InfoNullData", [](TDevice* dev, uint8_t*, int32_t* l) { return DBM_GetInfo(dev, 2, nullptr, l); }},
        RejectedCall{"InfoNullLength", [](TDevice* dev, uint8_t* d, int32_t*) { return DBM_GetInfo(dev, 2, d, nullptr); }},
        RejectedCall{"InfoCount0", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_GetInfo(dev, 2, d, l); }, 0},
        RejectedCall{"InfoNegativeCount", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_GetInfo(dev, 2, d, l); }, -256},
        RejectedCall{"InfoSelector4", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_GetInfo(dev, 4, d, l); }},
        RejectedCall{"InfoSelectorMinus1", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_GetInfo(dev, -1, d, l); }}),
    [](const testing::TestParamInfo<RejectedCall>& info) { return std::string(info.param.name); });

TEST_F(DbmTest, SelectDfDeliversTheReplyData) {
  // On input length is the room in data, on return the number of bytes delivered.
  length = sizeof data;
  tsp.Answer(DataBytes(20, 0x30) + "9000");
  EXPECT_EQ(DBM_SelectDF(device, 0xDF01, data, &length), RT_OK);
  EXPECT_EQ(tsp.commands, std::vector<std::string>{"00A40000000002DF01"});
  EXPECT_EQ(length, 20);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(data[k], 0x30 + k);
  // The status bytes are not part of the data; had they been copied too, 0x90 would stand here.
  EXPECT_EQ(data[20], 0);
  ExpectNoFailure();
}

TEST_F(DbmTest, SelectDfDeliversTheDataAlsoWithAnErrorStatus) {
  length = sizeof data;
  tsp.Answer("0A0B6A82");
  // The status word decides the result, but the two data bytes before it are still handed over and
  // counted.
  EXPECT_EQ(DBM_SelectDF(device, 0xDF01, data, &length), RT_FILE_NOT_FOUND);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(data[0], 0x0A);
  EXPECT_EQ(data[1], 0x0B);
  ExpectOneFailure(RT_FILE_NOT_FOUND);
}

TEST_F(DbmTest, SelectDfTakesTheLargestReplyTheTextBufferHoldsAndNoMore) {
  length = sizeof data;
  tsp.Answer(DataBytes(kDbmMaxReplyDataBytes) + "9000");
  EXPECT_EQ(DBM_SelectDF(device, 0xDF01, data, &length), RT_OK);
  EXPECT_EQ(length, kDbmMaxReplyDataBytes);
  // 510 is 0x1FE and DataBytes keeps the low byte, so 0xFE is expected.
  EXPECT_EQ(data[510], 510 & 0xFF);

  // The first call left the reply size in length. Restoring the full 1024 gives the longer reply
  // room in the caller's buffer, so the refusal below stems from the layer's own limit and comes
  // back as RT_UNKNOW_ERROR, not RT_BUFFER_SMALL.
  length = sizeof data;
  data[511] = 0xEE;
  tsp.Answer(DataBytes(kDbmMaxReplyDataBytes + 1) + "9000");
  EXPECT_EQ(DBM_SelectDF(device, 0xDF01, data, &length), RT_UNKNOW_ERROR);
  EXPECT_EQ(length, static_cast<int32_t>(sizeof data));
  EXPECT_EQ(data[511], 0xEE);
}

// The caller's size bounds the copy: a reply that would not fit is refused
// whole, and so is one with an error status.
TEST_F(DbmTest, SelectDfWritesNoMoreThanTheCallersSize) {
  // Five bytes meet room for four. With 6A82 the size check still wins: the caller gets
  // RT_BUFFER_SMALL and not RT_FILE_NOT_FOUND.
  for (const char* status : {"9000", "6A82"}) {
    length = 4;
    data[0] = 0xEE;
    data[4] = 0xEE;
    tsp.Answer(DataBytes(5) + status);
    EXPECT_EQ(DBM_SelectDF(device, 0xDF01, data, &length), RT_BUFFER_SMALL);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(data[4], 0xEE);
  }
  // Log lines add up over both rounds of the loop, hence two.
  EXPECT_EQ(FailureSites(RT_BUFFER_SMALL).size(), 2u);
  // A reply that fills the room exactly is accepted. length is still 4 because the refusals left
  // it alone, and data[4] still holds the marker from the loop.
  tsp.Answer(DataBytes(4) + "9000");
  EXPECT_EQ(DBM_SelectDF(device, 0xDF01, data, &length), RT_OK);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(data[3], 3);
  EXPECT_EQ(data[4], 0xEE);
}

TEST_F(DbmTest, SelectEfReportsTheStatusWord) {
  tsp.Answer("6A82");
  EXPECT_EQ(DBM_SelectEF(device, 0x0001), RT_FILE_NOT_FOUND);
  EXPECT_EQ(tsp.commands, std::vector<std::string>{"00A400000000020001"});
  ExpectOneFailure(RT_FILE_NOT_FOUND);

  // DBM_SelectEF has no output buffer, so data ahead of a good status are dropped without an
  // error.
  tsp.Answer("01029000");
  EXPECT_EQ(DBM_SelectEF(device, 0x0001), RT_OK);
}

// The expected result is kept per case because the calls differ: a failed exchange is
// RT_TOKEN_NOT_EXIST from DBM_SelectEF and RT_UNKNOW_ERROR from the others in the table.
struct TransportCase {
  const char* name;
  std::function<uint32_t(TDevice* device, uint8_t* data, int32_t* length)> call;
  uint32_t result;
  friend void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }
};

class DbmTransportTest : public DbmTest, public testing::WithParamInterface<TransportCase> {};

TEST_P(DbmTransportTest, FailedExchangeIsReported) {
  tsp.Fail(-1);
  length = 76;
  EXPECT_EQ(GetParam().call(device, data, &length), GetParam().result);
  // One command recorded means that it did go out and that a failed exchange is not tried again.
  EXPECT_EQ(tsp.commands.size(), 1u);
  EXPECT_EQ(length, 76);
  ExpectOneFailure(GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DbmTransportTest,
    testing::Values(
        TransportCase{"SelectDf", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_SelectDF(dev, 0xDF01, d, l); },
                      RT_UNKNOW_ERROR},
        TransportCase{"SelectEf", [](TDevice* dev, uint8_t*, int32_t*) { return DBM_SelectEF(dev, 0x0001); },
                      RT_TOKEN_NOT_EXIST},
        TransportCase{"ReadBinary", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_ReadBinary(dev, 0, d, l); },
                      RT_UNKNOW_ERROR},
        TransportCase{"GetInfo", [](TDevice* dev, uint8_t* d, int32_t* l) { return DBM_GetInfo(dev, 2, d, l); },
                      RT_UNKNOW_ERROR}),
    [](const testing::TestParamInfo<TransportCase>& info) { return std::string(info.param.name); });

TEST_F(DbmTest, ReadBinaryBuildsItsCommandFromOffsetAndLength) {
  tsp.Answer("AB9000");
  length = 1;
  EXPECT_EQ(DBM_ReadBinary(device, 0x7FFF, data, &length), RT_OK);
  tsp.Answer("9000");
  length = kDbmMaxReadLength;
  EXPECT_EQ(DBM_ReadBinary(device, 0, data, &length), RT_OK);
  // The offset fills the third and fourth byte. The length follows as a zero byte and two bytes,
  // high byte first: 1 becomes 000001 and 65535 becomes 00FFFF.
  EXPECT_EQ(tsp.commands, (std::vector<std::string>{"00B07FFF000001", "00B0000000FFFF"}));
  // A good status without data is a success that delivers nothing, so length falls from the
  // maximum to 0.
  EXPECT_EQ(length, 0);
}

TEST_F(DbmTest, ReadBinaryDeliversTheRecordOrKeepsTheCountOnFailure) {
  tsp.Answer(DataBytes(76, 1) + "9000");
  length = 76;
  EXPECT_EQ(DBM_ReadBinary(device, 0, data, &length), RT_OK);
  EXPECT_EQ(tsp.commands, std::vector<std::string>{"00B0000000004C"});
  EXPECT_EQ(length, 76);
  // The data start at 1, so the last of the 76 bytes, index 75, holds 76.
  EXPECT_EQ(data[75], 76);

  data[0] = 0xEE;
  tsp.Answer("6B00");
  EXPECT_EQ(DBM_ReadBinary(device, 0, data, &length), RT_OFFSET_RANGE_OVERFLOW);
  // On failure length keeps the requested count, so a caller must go by the result code before
  // taking it as a number of delivered bytes.
  EXPECT_EQ(length, 76);
  EXPECT_EQ(data[0], 0xEE);
  ExpectOneFailure(RT_OFFSET_RANGE_OVERFLOW);
}

// Status 0000 passes as success but is not treated like 9000: the two data bytes are not copied
// and length stays at the request. RT_OK alone therefore does not prove that data arrived.
TEST_F(DbmTest, ReadBinaryWithStatusZeroDeliversNothing) {
  tsp.Answer("01020000");
  length = 76;
  EXPECT_EQ(DBM_ReadBinary(device, 0, data, &length), RT_OK);
  EXPECT_EQ(length, 76);
  EXPECT_EQ(data[0], 0);
  ExpectNoFailure();
}

TEST_F(DbmTest, ReadBinaryRefusesMoreDataThanAskedFor) {
  // A heap block without spare room lets a memory checker notice a write past the end, which the
  // 1024 bytes of the fixture would absorb.
  std::vector<uint8_t> record(4, 0xEE);  // exactly the requested size
  length = 4;
  tsp.Answer(DataBytes(5) + "9000");
  EXPECT_EQ(DBM_ReadBinary(device, 0, record.data(), &length), RT_BUFFER_SMALL);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(record, std::vector<uint8_t>(4, 0xEE));
  ExpectOneFailure(RT_BUFFER_SMALL);

  // The refusal left length at 4, so the same request can be repeated as it is.
  tsp.Answer(DataBytes(4, 9) + "9000");
  EXPECT_EQ(DBM_ReadBinary(device, 0, record.data(), &length), RT_OK);
  EXPECT_EQ(record, (std::vector<uint8_t>{9, 10, 11, 12}));
}

TEST_F(DbmTest, GetInfoAsksOnceMoreWithTheLengthOf6Cxx) {
  tsp.Answer("6C20");
  tsp.Answer(DataBytes(32, 0x80) + "9000");
  length = 256;
  EXPECT_EQ(DBM_GetInfo(device, 2, data, &length), RT_OK);
  // The low byte of 6C20 becomes the last byte of the second command: 0x20 asks for 32 bytes. The
  // first command asks for FF although the caller offers 256.
  EXPECT_EQ(tsp.commands, (std::vector<std::string>{"803200020000FF", "80320002000020"}));
  EXPECT_EQ(length, 32);
  EXPECT_EQ(data[31], 0x80 + 31);
  // The 6C20 that leads to the repeat is not logged as a failure.
  ExpectNoFailure();
}

TEST_F(DbmTest, GetInfoReportsASecond6CxxWithItsFormattedText) {
  tsp.Answer("6C20");
  tsp.Answer("6C10");
  // This reply is meant to stay unused. A third attempt would take it and succeed, which the
  // result and the command count would both reveal.
  tsp.Answer("9000");
  length = 256;
  EXPECT_EQ(DBM_GetInfo(device, 2, data, &length), 0x80006C10u);
  EXPECT_EQ(tsp.commands.size(), 2u);
  EXPECT_EQ(length, 256);
  ExpectOneFailure(0x80006C10);
  const std::string text = DBM_GetErrorText(0x80006C10);
  // The text is built from the low byte of the code, and 0x10 has to appear in decimal as well as
  // in hex.
  EXPECT_NE(text.find("16"), std::string::npos);
  EXPECT_NE(text.find("0x10"), std::string::npos);
}

// The answers are served in order, and commands is how many exchanges the call is expected to
// start. An answer beyond that number shows that the call stopped early.
struct InfoCase {
  std::vector<const char*> answers;  // scripted replies
  int commands;
  uint32_t result;
  friend void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << "replies";
    for (const char* answer : c.answers) *os << ' ' << answer;
  }
};

class DbmGetInfoStatusTest : public DbmTest, public testing::WithParamInterface<InfoCase> {};

TEST_P(DbmGetInfoStatusTest, JudgesTheStatusWord) {
  for (const char* answer : GetParam().answers) tsp.Answer(answer);
  length = 256;
  data[0] = 0xEE;
  EXPECT_EQ(DBM_GetInfo(device, 1, data, &length), GetParam().result);
  EXPECT_EQ(tsp.commands.size(), static_cast<size_t>(GetParam().commands));
  // None of the cases delivers data, not even those that end in RT_OK, so the count and the marker
  // have to survive.
  EXPECT_EQ(length, 256);
  EXPECT_EQ(data[0], 0xEE);
  EXPECT_EQ(FailureSites(GetParam().result).size(), GetParam().result == RT_OK ? 0u : 1u);
}

// The spare 9000 in the first case would turn a needless repeat after 6A86 into a success. Status
// 0000 counts as success without data, both at once and after the repeat. In the last case the
// script runs out, so the second exchange fails and gives RT_UNKNOW_ERROR.
INSTANTIATE_TEST_SUITE_P(Cases, DbmGetInfoStatusTest,
                         testing::Values(InfoCase{{"6A86", "9000"}, 1, RT_PARA_INVALID},
                                         InfoCase{{"01020000"}, 1, RT_OK},
                                         InfoCase{{"6C05", "01020000"}, 2, RT_OK},
                                         InfoCase{{"6C05", "6982"}, 2, RT_SAFELY_STATE_NO_ENOUGH},
                                         InfoCase{{"6C05"}, 2, RT_UNKNOW_ERROR}));  // then no answer

TEST_F(DbmTest, GetInfoBoundsItsCopyByTheCountGiven) {
  // 18 bytes are just enough to reach byte 17. The vector has no spare room, so a nineteenth byte
  // would land outside it.
  std::vector<uint8_t> block(18, 0xEE);
  length = 18;
  tsp.Answer(DataBytes(19) + "9000");
  EXPECT_EQ(DBM_GetInfo(device, 2, block.data(), &length), RT_BUFFER_SMALL);
  EXPECT_EQ(length, 18);
  EXPECT_EQ(block, std::vector<uint8_t>(18, 0xEE));
  ExpectOneFailure(RT_BUFFER_SMALL);

  tsp.Answer(DataBytes(18) + "9000");
  EXPECT_EQ(DBM_GetInfo(device, 2, block.data(), &length), RT_OK);
  EXPECT_EQ(block[17], 17);
}

// One entry per failure line the command layer can write.
TEST_F(DbmTest, EveryReportSiteHasANumberOfItsOwn) {
  // One byte of room against the two data bytes of "01029000" brings out the size failures.
  std::vector<uint8_t> small(1);
  int32_t count = 1;
  // The lambdas share count and length by reference and run in list order, so an entry that
  // depends on a value sets it first. With 6C02 the layer repeats the information command although
  // the caller has room for one byte; the entries after it make the second exchange fail, once in
  // transport and once by status.
  const std::vector<std::function<uint32_t()>> failures = {
      [&] { return DBM_SelectDF(nullptr, 1, data, &length); },
      [&] { tsp.Fail(); return DBM_SelectDF(device, 1, data, &length); },
      [&] { length = sizeof data; tsp.Answer("6A82"); return DBM_SelectDF(device, 1, data, &length); },
      [&] { count = 1; tsp.Answer("01029000"); return DBM_SelectDF(device, 1, small.data(), &count); },
      [&] { return DBM_SelectEF(nullptr, 1); },
      [&] { tsp.Answer("6A82"); return DBM_SelectEF(device, 1); },
      [&] { return DBM_ReadBinary(nullptr, 0, data, &length); },
      [&] { count = 0x10000; return DBM_ReadBinary(device, 0, data, &count); },
      [&] { count = 1; tsp.Fail(); return DBM_ReadBinary(device, 0, data, &count); },
      [&] { count = 1; tsp.Answer("01029000"); return DBM_ReadBinary(device, 0, small.data(), &count); },
      [&] { count = 1; tsp.Answer("6B00"); return DBM_ReadBinary(device, 0, data, &count); },
      [&] { return DBM_GetInfo(nullptr, 2, data, &count); },
      [&] { count = 1; return DBM_GetInfo(device, 9, data, &count); },
      [&] { count = 1; tsp.Fail(); return DBM_GetInfo(device, 2, data, &count); },
      [&] { count = 1; tsp.Answer("6A86"); return DBM_GetInfo(device, 2, data, &count); },
      [&] { count = 1; tsp.Answer("6C02"); tsp.Fail(); return DBM_GetInfo(device, 2, data, &count); },
      [&] { count = 1; tsp.Answer("6C02"); tsp.Answer("6A86"); return DBM_GetInfo(device, 2, data, &count); },
      [&] { count = 1; tsp.Answer("01029000"); return DBM_GetInfo(device, 2, small.data(), &count); },
  };
  std::set<int> sites;
  for (size_t k = 0; k < failures.size(); ++k) {
    // Without this the lines of earlier failures would still be there and ExpectOneFailure would
    // count more than one.
    capture.Clear();
    const uint32_t code = failures[k]();
    ASSERT_NE(code, RT_OK) << "failure " << k;
    sites.insert(ExpectOneFailure(code));
  }
  // The set drops duplicates, so two failures sharing a number leave it smaller than the list: 18
  // entries need 18 numbers.
  EXPECT_EQ(sites.size(), failures.size());
}

}  // namespace
