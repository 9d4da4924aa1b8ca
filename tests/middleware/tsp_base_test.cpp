#include "middleware/DTM/tsp_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "standin/debug_output.h"
#include "support/stub_provider.h"

namespace {

// Answers SendData with a canned reply or result and records what it got.
class RecordingTSP : public testing_support::StubProvider {
 public:
  // The command is copied, so tests can inspect it after the call has returned. A set result wins
  // over answer and leaves the reply area unwritten; otherwise the return value is the full reply
  // length, status word included. An answer has to fit replyCapacity, since the copy relies on it.
  int32_t SendData(void* handle, const uint8_t* data, uint32_t length, uint8_t* reply,
                   uint32_t replyCapacity) override {
    ++calls;
    gotHandle = handle;
    gotData.assign(data, data + length);
    gotCapacity = replyCapacity;
    if (result) return *result;
    std::copy(answer.begin(), answer.end(), reply);
    return static_cast<int32_t>(answer.size());
  }

  std::vector<uint8_t> answer;   // the reply bytes, when result is not set
  std::optional<int32_t> result;  // a result returned without writing a reply
  int calls = 0;
  void* gotHandle = nullptr;
  std::vector<uint8_t> gotData;
  uint32_t gotCapacity = 0;
};

// Every line of XSendAPDU is written at level 2.
std::string Line(const std::string& text) { return testing_support::LogLine(2, text); }

// The upper half is nonzero too, so a status written only in its lower 16 bits would not compare
// equal to 0x9000.
constexpr uint32_t kUntouchedStatus = 0xA5A5A5A5;

class XSendAPDUTest : public testing::Test {
 protected:
  // The last character keeps its zero from the initialiser, so the filled area still reads as a
  // string of 2999 marks.
  XSendAPDUTest() { std::memset(reply, '#', sizeof reply - 1); }

  // A smaller replySize only narrows what XSendAPDU is told; the array stays 3000 long, so a write
  // past the stated size lands on marks and can be seen.
  int32_t Send(const char* command, size_t replySize = sizeof reply) {
    return tsp.XSendAPDU(handle, command, reply, replySize, &status);
  }
  void ExpectUntouched() {
    EXPECT_EQ(std::string(reply), std::string(sizeof reply - 1, '#'));
    EXPECT_EQ(status, kUntouchedStatus);
  }

  RecordingTSP tsp;
  // An arbitrary value that is only passed through and compared, never dereferenced.
  void* handle = reinterpret_cast<void*>(0x1234);
  char reply[3000] = {};
  uint32_t status = kUntouchedStatus;
  standin::DebugCapture capture;
};

TEST_F(XSendAPDUTest, MalformedCommandsAreRefusedWithoutSending) {
  const std::string tooLong(2050, '0');
  // The cases are too few digits (4, 7 and none), an odd count (9), two digits over the accepted
  // 2048, and no string at all.
  for (const char* command : {"00A4", "00A4000", "", "00A400000", tooLong.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(command == nullptr ? "null" : command);
    capture.Clear();
    EXPECT_EQ(Send(command), kXSendMalformedCommand);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{Line("XSendAPDU err,middleware/DTM/TSPBase,32")});
    ExpectUntouched();
  }
  EXPECT_EQ(tsp.calls, 0);
}

TEST_F(XSendAPDUTest, MissingReplyOrStatusIsRefusedLikeAMalformedCommand) {
  EXPECT_EQ(tsp.XSendAPDU(handle, "80CA0000", nullptr, 10, &status), kXSendMalformedCommand);
  EXPECT_EQ(tsp.XSendAPDU(handle, "80CA0000", reply, sizeof reply, nullptr), kXSendMalformedCommand);
  EXPECT_EQ(tsp.calls, 0);
}

TEST_F(XSendAPDUTest, CommandBytesReachSendData) {
  tsp.answer = {0x90, 0x00};
  EXPECT_EQ(Send("80CA0000"), 0);
  EXPECT_EQ(tsp.gotData, (std::vector<uint8_t>{0x80, 0xCA, 0x00, 0x00}));
  EXPECT_EQ(tsp.gotHandle, handle);
  // The provider is offered the fixed limit of kMaxReplyBytes, not the size of the caller's text
  // area.
  EXPECT_EQ(tsp.gotCapacity, kMaxReplyBytes);

  EXPECT_EQ(Send("00a40000000002df01"), 0);  // lower case converts like upper case
  EXPECT_EQ(tsp.gotData, (std::vector<uint8_t>{0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01}));

  const std::string largest = "00B00000" + std::string(2040, 'F');  // 2048 digits, 1024 bytes
  EXPECT_EQ(Send(largest.c_str()), 0);
  EXPECT_EQ(tsp.gotData.size(), 1024u);
  EXPECT_EQ(tsp.gotData.back(), 0xFF);
  EXPECT_EQ(tsp.calls, 3);
}

TEST_F(XSendAPDUTest, ReplySplitsIntoDataAndStatusWord) {
  tsp.answer = {0x6F, 0x10, 0xab, 0xcd, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x90, 0x00};
  // Of the 12 bytes, 10 are data and 2 the status word; the return value counts data bytes, not
  // the 20 digits written.
  EXPECT_EQ(Send("00A40000000002DF01"), 10);
  EXPECT_STREQ(reply, "6F10ABCD010203040506");
  EXPECT_EQ(status, 0x9000u);
  EXPECT_TRUE(capture.Lines().empty());

  tsp.answer = {0x6A, 0x82};
  EXPECT_EQ(Send("00A40000000002DF01"), 0);
  EXPECT_STREQ(reply, "");
  EXPECT_EQ(status, 0x6A82u);  // the upper half is cleared
}

TEST_F(XSendAPDUTest, ZeroHeaderCommandKeepsTheWholeReply) {
  tsp.answer = {0x01, 0x02, 0x03, 0x04, 0x05};
  // With a header of four zero bytes nothing is split off: all 5 bytes count as data, and the
  // status is reported as 0x9000 although the reply holds none.
  EXPECT_EQ(Send("0000000000"), 5);
  EXPECT_STREQ(reply, "0102030405");
  EXPECT_EQ(status, 0x9000u);
  EXPECT_EQ(tsp.calls, 1);
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{Line("return value=0x00000005"),
                                                       Line("********TBaseTSP::XSendAPDU*******/")}));

  tsp.answer = {};
  // Cleared so that the 0x9000 expected below can only come from this call.
  status = 0;
  EXPECT_EQ(Send("00000000"), 0);  // no status word is due, so an empty reply is fine
  EXPECT_STREQ(reply, "");
  EXPECT_EQ(status, 0x9000u);
}

TEST_F(XSendAPDUTest, FailingSendDataIsPassedOn) {
  const struct {
    // The log shows the negative result as 32-bit two's complement, so -7 appears as 0xfffffff9.
    int32_t failure;
    const char* line;
  } cases[] = {{-1, "SendData=0xffffffff"}, {-7, "SendData=0xfffffff9"}};
  for (const auto& c : cases) {
    tsp.result = c.failure;
    capture.Clear();
    EXPECT_EQ(Send("00A40000000002DF01"), c.failure);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{Line(c.line)});
    ExpectUntouched();
  }
}

TEST_F(XSendAPDUTest, ReplyWithoutStatusWordIsAFailedExchange) {
  // Zero and one byte are the two lengths too short to hold a status word.
  for (const std::vector<uint8_t>& answer : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x90}}) {
    tsp.answer = answer;
    capture.Clear();
    EXPECT_EQ(Send("00B0000000004C"), kXSendNoStatusWord);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{Line("XSendAPDU err,middleware/DTM/TSPBase,33,n=" +
                                                             std::to_string(answer.size()))});
    ExpectUntouched();
  }
}

TEST_F(XSendAPDUTest, ReplyNeverRunsPastTheCallersArea) {
  // 10 data bytes and the status word: 20 digits and the terminator are due.
  tsp.answer = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x90, 0x00};
  EXPECT_EQ(Send("00B0000000000A", 21), 10);
  EXPECT_STREQ(reply, "00010203040506070809");
  // The terminator sits at index 20, so index 21 is the first character beyond the stated area.
  EXPECT_EQ(reply[21], '#');

  // The successful call above changed both outputs, so the marks must be restored before
  // ExpectUntouched can be used again.
  std::memset(reply, '#', sizeof reply - 1);
  status = kUntouchedStatus;
  capture.Clear();
  // One character short is refused outright, not truncated. The logged n=12 includes the status
  // word, though only the 10 data bytes need room.
  EXPECT_EQ(Send("00B0000000000A", 20), kXSendReplyTooLong);
  ExpectUntouched();
  EXPECT_EQ(capture.Lines(),
            std::vector<std::string>{Line("XSendAPDU err,middleware/DTM/TSPBase,34,n=12,replySize=20")});

  // Without a status word every digit counts.
  tsp.answer = {1, 2, 3, 4, 5};
  // Five bytes need 10 digits and a terminator, so 10 is one short and 11 just fits.
  EXPECT_EQ(Send("0000000000", 10), kXSendReplyTooLong);
  ExpectUntouched();
  EXPECT_EQ(Send("0000000000", 11), 5);
  EXPECT_STREQ(reply, "0102030405");

  tsp.answer = {0x90, 0x00};
  std::memset(reply, '#', sizeof reply - 1);
  status = kUntouchedStatus;
  // Even a reply without data needs one character for the terminator, so a size of 0 is refused.
  EXPECT_EQ(Send("00A40000000002DF01", 0), kXSendReplyTooLong);
  ExpectUntouched();
}

TEST_F(XSendAPDUTest, LargestReplyFillsAnAreaOf2049Characters) {
  tsp.answer.assign(kMaxReplyBytes, 0xEE);
  // 1024 bytes make 2048 digits, and the terminator brings the area to 2049.
  EXPECT_EQ(Send("0000000000", 2049), 1024);
  EXPECT_EQ(std::string(reply), std::string(2048, 'E'));
  EXPECT_EQ(status, 0x9000u);
}

TEST_F(XSendAPDUTest, ProviderClaimingMoreThanTheReplyAreaIsAFailedExchange) {
  // The provider claims 1025 bytes (0x401) without writing any. The code returned is the one for a
  // short caller area, but the log line tells the two apart.
  tsp.result = static_cast<int32_t>(kMaxReplyBytes) + 1;
  EXPECT_EQ(Send("00B0000000004C"), kXSendReplyTooLong);
  ExpectUntouched();
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{Line("SendData=0x00000401")});
}

}  // namespace
