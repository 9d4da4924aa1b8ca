// SendData over the simulated mass-storage front end: the frames and SCSI
// requests it makes, the time-out rule, which reply reads it takes, and the
// write and read retries in virtual time.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bot_tsp_fixture.h"
#include "support/recording_token.h"
#include "win32/kernel32.h"

namespace testing_support::bot {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using testing_support::RecordingToken;

// The tests compare all 16 bytes, so a stray value behind the operation code fails them too.
// Operation 0x3A carries a command to the device and 0x08 fetches a reply.
Bytes VendorCdb(uint8_t op) {
  Bytes cdb(16, 0);
  cdb[0] = 0xFA;
  cdb[1] = op;
  return cdb;
}

// No reply used in these tests contains this value, so a changed byte in reply_ means that
// SendData wrote there.
constexpr uint8_t kCanary = 0xEE;

class BotExchangeTest : public BotTspTest {
 protected:
  void SetUp() override {
    std::fill(std::begin(reply_), std::end(reply_), kCanary);
    handle_ = tsp_.OpenDevice(front_->Attach(sim::BotInterface::kDisk).c_str());
    ASSERT_NE(handle_, nullptr);
    // Retry lines carry the last error, and the tests of rejected replies and of a missing device
    // expect 0x0 there. An error left over from opening the device would spoil them.
    SetLastError(ERROR_SUCCESS);
  }
  void TearDown() override {
    // Closed while the base fixture, which owns tsp_, is still set up.
    tsp_.CloseDevice(handle_);
    BotTspTest::TearDown();
  }

  // capacity is only what SendData is told. The array behind it keeps its 1024 bytes, so a write
  // beyond a smaller area can still be seen.
  int32_t Send(const Bytes& apdu, uint32_t capacity = sizeof reply_) {
    return tsp_.SendData(handle_, apdu.data(), static_cast<uint32_t>(apdu.size()), reply_, capacity);
  }
  size_t Requests(bool dataIn) const {
    const auto record = front_->Record();
    return std::count_if(record.begin(), record.end(), [&](const auto& r) { return r.dataIn == dataIn; });
  }
  bool ReplyUntouched() const {
    return std::all_of(std::begin(reply_), std::end(reply_), [](uint8_t b) { return b == kCanary; });
  }

  std::shared_ptr<RecordingToken> token_ = std::make_shared<RecordingToken>();
  // Must be declared after token_: members are initialised in order of declaration, and the front
  // end takes the token.
  std::shared_ptr<sim::BotFrontEnd> front_ = std::make_shared<sim::BotFrontEnd>(token_);
  void* handle_ = nullptr;
  uint8_t reply_[1024];
};

TEST_F(BotExchangeTest, WritesTheCommandFrameThenReadsTheReplyFrame) {
  EXPECT_EQ(Send({0x00, 0xA4, 0x04, 0x00}), 2);
  EXPECT_EQ(reply_[0], 0x90);
  EXPECT_EQ(reply_[1], 0x00);
  EXPECT_EQ(reply_[2], kCanary);
  EXPECT_EQ(token_->received, (std::vector<Bytes>{{0x00, 0xA4, 0x04, 0x00}}));

  // What the stand-in decoded from the provider's request blocks.
  const auto record = front_->Record();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].cdb, VendorCdb(0x3A));
  EXPECT_FALSE(record[0].dataIn);
  EXPECT_EQ(record[0].length, 7u);
  EXPECT_EQ(record[0].timeoutSeconds, 6u);
  // The frame is a tag, the APDU length in two bytes with the high one first, and the APDU: 3 + 4
  // = 7 bytes. The reply below has the same form with tag 0x52, and SendData returns its length
  // without the header, here 2.
  EXPECT_EQ(record[0].data, (Bytes{0x43, 0x00, 0x04, 0x00, 0xA4, 0x04, 0x00}));
  EXPECT_EQ(record[1].cdb, VendorCdb(0x08));
  EXPECT_TRUE(record[1].dataIn);
  // This is the size asked for, not the size received; the reply frame itself has only five bytes.
  EXPECT_EQ(record[1].length, 512u);
  EXPECT_EQ(record[1].timeoutSeconds, 6u);
  EXPECT_EQ(record[1].data, (Bytes{0x52, 0x00, 0x02, 0x90, 0x00}));
  for (const auto& r : record) {
    EXPECT_EQ(r.result, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(r.targetId, 1);
  }

  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_TRUE(clock_.Requests().empty());
}

TEST_F(BotExchangeTest, ApduAbove1024BytesIsCutTo1024) {
  Bytes apdu(1100);
  for (size_t i = 0; i < apdu.size(); ++i) apdu[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Send(apdu), 2);
  const auto record = front_->Record();
  ASSERT_FALSE(record.empty());
  // Three header bytes and 1024 of the APDU. The length field must name the cut size, 0x0400, not
  // the 1100 bytes passed in.
  EXPECT_EQ(record[0].length, 1027u);
  EXPECT_EQ(record[0].data[1], 0x04);
  EXPECT_EQ(record[0].data[2], 0x00);
  EXPECT_EQ(token_->received, (std::vector<Bytes>{Bytes(apdu.begin(), apdu.begin() + 1024)}));
}

struct TimeOutCase {
  const char* name;
  Bytes apdu;
  uint32_t seconds;
};
void PrintTo(const TimeOutCase& c, std::ostream* os) { *os << c.name; }

class BotTimeOutTest : public BotExchangeTest, public ::testing::WithParamInterface<TimeOutCase> {};

// Six seconds is the default and is not logged; any other value must leave exactly one line.
TEST_P(BotTimeOutTest, CommandFrameTimeOutFollowsClassAndInstruction) {
  ASSERT_EQ(Send(GetParam().apdu), 2);
  const auto record = front_->Record();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].timeoutSeconds, GetParam().seconds);
  EXPECT_EQ(record[1].timeoutSeconds, 6u);  // a read carries no APDU
  const Lines expected = GetParam().seconds == 6
                             ? Lines{}
                             : Lines{testing_support::LogLine(2, "ulTimeOut=" + std::to_string(GetParam().seconds))};
  EXPECT_EQ(log_.Lines(), expected);
}

// Class 0x80 and the instruction decide together, and two bytes are enough for that. ClassE0 holds
// the bytes of InsE0 in reverse, which catches a swapped comparison, and ClassAlone has no
// instruction to look at.
INSTANTIATE_TEST_SUITE_P(Apdus, BotTimeOutTest,
                         ::testing::Values(TimeOutCase{"Ins80CE", {0x80, 0xCE, 0x00, 0x00}, 60},
                                           TimeOutCase{"HeaderOf80CEOnly", {0x80, 0xCE}, 60},
                                           TimeOutCase{"Ins0E", {0x80, 0x0E, 0x00, 0x00}, 10},
                                           TimeOutCase{"InsE0", {0x80, 0xE0, 0x00, 0x00}, 10},
                                           TimeOutCase{"InsE4", {0x80, 0xE4, 0x00, 0x00}, 10},
                                           TimeOutCase{"InsF2", {0x80, 0xF2, 0x01, 0x02, 0x03}, 10},
                                           TimeOutCase{"ClassNot80", {0x00, 0xCE, 0x00, 0x00}, 6},
                                           TimeOutCase{"ClassE0", {0xE0, 0x80, 0x00, 0x00}, 6},
                                           TimeOutCase{"OtherInstruction", {0x80, 0xCA, 0x00, 0x00}, 6},
                                           TimeOutCase{"ClassAlone", {0x80}, 6}),
                         [](const auto& info) { return info.param.name; });

struct ReadCase {
  const char* name;
  Bytes tokenReply;
  sim::BotFaults faults;
  uint32_t capacity;
  int32_t result;     // the reply length taken, or -1 after six rejected reads
  uint32_t received;  // bytes moved by each rejected read
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The read reports its full 512 bytes however short the frame is.
sim::BotFaults FullTransfer() {
  sim::BotFaults faults;
  faults.fullReadTransfer = true;
  return faults;
}
// The read ends after this many bytes, while the frame's length field still names the whole reply.
sim::BotFaults CutTo(uint32_t bytes) {
  sim::BotFaults faults;
  faults.cutReplyFrameTo = bytes;
  return faults;
}
sim::BotFaults Tagged(uint8_t tag) {
  sim::BotFaults faults;
  faults.replyTag = tag;
  return faults;
}

class BotReadTest : public BotExchangeTest, public ::testing::WithParamInterface<ReadCase> {};

// A reply is taken when its tag is 0x52, it has at least one byte, the bytes received equal the
// header plus the stated length, and the caller's area can hold it. Otherwise the read is
// repeated, up to six times in all, and the caller's area stays as it was.
TEST_P(BotReadTest, ReplyFrameIsTakenOnlyWhenTheReadEndsAtItsEnd) {
  const ReadCase& c = GetParam();
  token_->reply = c.tokenReply;
  front_->SetFaults(c.faults);
  EXPECT_EQ(Send({0x00, 0xB0, 0x00, 0x00}, c.capacity), c.result);
  EXPECT_EQ(Requests(false), 1u);  // a rejected reply never makes the command go out again
  if (c.result >= 0) {
    EXPECT_TRUE(std::equal(c.tokenReply.begin(), c.tokenReply.end(), reply_));
    EXPECT_EQ(reply_[c.result], kCanary);
    EXPECT_EQ(Requests(true), 1u);
    EXPECT_TRUE(log_.Lines().empty());
    return;
  }
  EXPECT_TRUE(ReplyUntouched());
  EXPECT_EQ(Requests(true), 6u);
  Lines lines;
  for (int loop = 0; loop < 6; ++loop) lines.push_back(ReadRetryLine(loop, "0x0", 1, c.received));
  // The transfer itself succeeded, so the line has error 0x0, a 1 and the bytes received. Reads
  // that fail outright are logged with their error and two zeros.
  EXPECT_EQ(log_.Lines(), lines);
  // Each rejected read is followed by a pause of 20 ms, the last one included.
  EXPECT_EQ(clock_.Requests(), std::vector<DWORD>(6, 20));
}

// The limits meet at 512 bytes: a reply of 509 makes a frame of 3 + 509 = 512, which even a full
// transfer ends exactly, while 510 needs 513 and can never arrive in one read. In the last two
// rows a reply of four bytes fits an area of four but not one of three, though all seven bytes of
// its frame came in.
INSTANTIATE_TEST_SUITE_P(
    Frames, BotReadTest,
    ::testing::Values(ReadCase{"FourBytesGiveAReplyWithoutStatusWord", {0x6A}, {}, 1024, 1, 0},
                      ReadCase{"ThreeBytesAreTooFew", {}, {}, 1024, -1, 3},
                      ReadCase{"HeaderOnlyOfALongerFrame", {0x90, 0x00}, CutTo(3), 1024, -1, 3},
                      ReadCase{"ReadEndingInsideTheFrame", {0x01, 0x02, 0x90, 0x00}, CutTo(6), 1024, -1, 6},
                      ReadCase{"FullReadOfAShortFrame", {0x90, 0x00}, FullTransfer(), 1024, -1, 512},
                      ReadCase{"FullReadOfA509ByteReply", Bytes(509, 0x61), FullTransfer(), 1024, 509, 0},
                      ReadCase{"ReplyBeyondOneRead", Bytes(510, 0x61), {}, 1024, -1, 512},
                      ReadCase{"AnotherTag", {0x90, 0x00}, Tagged(0x43), 1024, -1, 5},
                      ReadCase{"ReplyFillsTheCallersArea", {0x01, 0x02, 0x90, 0x00}, {}, 4, 4, 0},
                      ReadCase{"ReplyBeyondTheCallersArea", {0x01, 0x02, 0x90, 0x00}, {}, 3, -1, 7}),
    [](const auto& info) { return info.param.name; });

// Write failures report ERROR_GEN_FAILURE, read failures ERROR_IO_DEVICE.
struct RetryCase {
  // failedWrites and failedReads are how many requests fail before the device answers again;
  // writeLines and readLines are the retry lines this must leave.
  const char* name;
  int failedWrites;
  int failedReads;
  int32_t result;
  int writeLines;
  int readLines;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class BotRetryTest : public BotExchangeTest, public ::testing::WithParamInterface<RetryCase> {};

// The two budgets are separate: in BothKindsFailBeforeSuccess two writes and five reads fail, and
// the third write and sixth read still succeed, with seven lines and seven pauses.
TEST_P(BotRetryTest, WritesAreTriedThreeTimesAndReadsSixTimes) {
  const RetryCase& c = GetParam();
  sim::BotFaults faults;
  faults.write = {c.failedWrites, ERROR_GEN_FAILURE};
  faults.read = {c.failedReads, ERROR_IO_DEVICE};
  front_->SetFaults(faults);
  EXPECT_EQ(Send({0x00, 0xA4, 0x04, 0x00}), c.result);

  Lines lines;
  for (int loop = 0; loop < c.writeLines; ++loop) lines.push_back(WriteRetryLine(loop, "0x1f"));
  for (int loop = 0; loop < c.readLines; ++loop) lines.push_back(ReadRetryLine(loop, "0x45d", 0, 0));
  EXPECT_EQ(log_.Lines(), lines);
  EXPECT_EQ(clock_.Requests(), std::vector<DWORD>(lines.size(), 20));
  // A third write line means that the writes are used up. The token has then seen no command, and
  // no read may follow.
  const bool written = c.writeLines < 3;
  EXPECT_EQ(token_->received.size(), written ? 1u : 0u);
  EXPECT_EQ(Requests(false), static_cast<size_t>(written ? c.writeLines + 1 : 3));
  // Each failed read is one request, and a successful exchange adds the read that worked: five
  // failures make six requests, and six failures make six as well.
  EXPECT_EQ(Requests(true), static_cast<size_t>(!written ? 0 : c.readLines + (c.result < 0 ? 0 : 1)));
  EXPECT_EQ(ReplyUntouched(), c.result < 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, BotRetryTest,
                         ::testing::Values(RetryCase{"TwoWritesFail", 2, 0, 2, 2, 0},
                                           RetryCase{"ThreeWritesFail", 3, 0, -1, 3, 0},
                                           RetryCase{"FiveReadsFail", 0, 5, 2, 0, 5},
                                           RetryCase{"SixReadsFail", 0, 6, -1, 0, 6},
                                           RetryCase{"BothKindsFailBeforeSuccess", 2, 5, 2, 2, 5}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BotExchangeTest, DeviceGoneAfterTheCommandFailsEveryRead) {
  sim::BotFaults faults;
  faults.detachAfterCommand = true;
  front_->SetFaults(faults);
  // The command reached the token once and must not be sent again, even though no reply can be
  // fetched any more. The error 0x48f is ERROR_DEVICE_NOT_CONNECTED.
  EXPECT_EQ(Send({0x00, 0xA4, 0x04, 0x00}), -1);
  EXPECT_EQ(token_->received.size(), 1u);
  EXPECT_EQ(front_->Record().size(), 1u);  // the reads never reached the device
  Lines lines;
  for (int loop = 0; loop < 6; ++loop) lines.push_back(ReadRetryLine(loop, "0x48f", 0, 0));
  EXPECT_EQ(log_.Lines(), lines);
  EXPECT_EQ(clock_.TotalSleptMs(), 120u);
  EXPECT_TRUE(ReplyUntouched());
}

TEST_F(BotExchangeTest, WithoutADeviceRecordEveryWriteFails) {
  const Bytes apdu = {0x00, 0xA4, 0x04, 0x00};
  // A null handle goes through the normal write retries, three lines and 3 * 20 = 60 ms, and never
  // gets as far as a read. No Windows call fails on the way, so the error stays 0x0.
  EXPECT_EQ(tsp_.SendData(nullptr, apdu.data(), 4, reply_, sizeof reply_), -1);
  EXPECT_EQ(log_.Lines(), (Lines{WriteRetryLine(0, "0x0"), WriteRetryLine(1, "0x0"), WriteRetryLine(2, "0x0")}));
  EXPECT_EQ(clock_.TotalSleptMs(), 60u);
  EXPECT_TRUE(front_->Record().empty());
  EXPECT_TRUE(ReplyUntouched());
}

}  // namespace
}  // namespace testing_support::bot
