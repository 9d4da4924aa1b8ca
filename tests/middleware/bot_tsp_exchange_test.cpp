#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "middleware/DTM/providers/BotTSP.h"
#include "sim/bot_front_end.h"
#include "standin/clock.h"
#include "standin/debug_output.h"
#include "win32/kernel32.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Answers every APDU with one reply and keeps what it got.
class RecordingToken : public sim::Token {
 public:
  Bytes Transmit(const Bytes& apdu) override {
    received.push_back(apdu);
    return reply;
  }
  Bytes reply = {0x90, 0x00};
  std::vector<Bytes> received;
};

std::string Line(const std::string& text) {
  return "[" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetCurrentThreadId()) + "] " +
         std::string(12, ' ') + text + "\n";
}

const std::string kArrows(27, '>');

std::string WriteRetryLine(int loop, const char* error) {
  return Line("SendCmd_BotU(WRITEBUF_FLG) continue " + kArrows + "loop=" + std::to_string(loop) +
              ",dwLastError=" + error + ",dwRet=0");
}

std::string ReadRetryLine(int loop, const char* error, int ret, uint32_t received) {
  return Line("SendCmd_BotU(READBUF_FLG) continue " + kArrows + "loop=" + std::to_string(loop) + ",dwLastError=" +
              error + ",dwRet=" + std::to_string(ret) + ",nResp=" + std::to_string(received));
}

Bytes VendorCdb(uint8_t op) {
  Bytes cdb(16, 0);
  cdb[0] = 0xFA;
  cdb[1] = op;
  return cdb;
}

constexpr uint8_t kCanary = 0xEE;

class BotExchangeTest : public testing::Test {
 protected:
  void SetUp() override {
    std::fill(std::begin(reply), std::end(reply), kCanary);
    path = frontEnd->Attach(sim::BotInterface::kDisk);
    handle = tsp.OpenDevice(path.c_str());
    ASSERT_NE(handle, nullptr);
    SetLastError(ERROR_SUCCESS);
  }
  void TearDown() override {
    tsp.CloseDevice(handle);
    standin::DetachAllDevices();
  }

  int32_t Send(const Bytes& apdu, uint32_t capacity = sizeof reply) {
    return tsp.SendData(handle, apdu.data(), static_cast<uint32_t>(apdu.size()), reply, capacity);
  }
  size_t Writes() const {
    const auto record = frontEnd->Record();
    return std::count_if(record.begin(), record.end(), [](const auto& r) { return !r.dataIn; });
  }
  bool ReplyUntouched() const {
    return std::all_of(std::begin(reply), std::end(reply), [](uint8_t b) { return b == kCanary; });
  }

  standin::VirtualClock clock;
  standin::DebugCapture capture;
  TBotTSP tsp;
  std::shared_ptr<RecordingToken> token = std::make_shared<RecordingToken>();
  std::shared_ptr<sim::BotFrontEnd> frontEnd = std::make_shared<sim::BotFrontEnd>(token);
  std::string path;
  void* handle = nullptr;
  uint8_t reply[1024];
};

TEST_F(BotExchangeTest, WritesTheCommandFrameAndReadsTheReplyFrame) {
  EXPECT_EQ(Send({0x00, 0xA4, 0x04, 0x00}), 2);
  EXPECT_EQ(reply[0], 0x90);
  EXPECT_EQ(reply[1], 0x00);
  EXPECT_EQ(reply[2], kCanary);
  EXPECT_EQ(token->received, (std::vector<Bytes>{{0x00, 0xA4, 0x04, 0x00}}));

  // What the stand-in decoded from the provider's block.
  const auto record = frontEnd->Record();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].cdb, VendorCdb(0x3A));
  EXPECT_FALSE(record[0].dataIn);
  EXPECT_EQ(record[0].length, 7u);
  EXPECT_EQ(record[0].timeoutSeconds, 6u);
  EXPECT_EQ(record[0].data, (Bytes{0x43, 0x00, 0x04, 0x00, 0xA4, 0x04, 0x00}));
  EXPECT_EQ(record[1].cdb, VendorCdb(0x08));
  EXPECT_TRUE(record[1].dataIn);
  EXPECT_EQ(record[1].length, 512u);
  EXPECT_EQ(record[1].timeoutSeconds, 6u);
  EXPECT_EQ(record[1].data, (Bytes{0x52, 0x00, 0x02, 0x90, 0x00}));

  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_TRUE(clock.Requests().empty());
}

TEST_F(BotExchangeTest, ApduAbove1024BytesIsCut) {
  Bytes apdu(1100);
  for (size_t i = 0; i < apdu.size(); ++i) apdu[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Send(apdu), 2);
  const auto record = frontEnd->Record();
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record[0].length, 1027u);
  EXPECT_EQ(record[0].data[1], 0x04);
  EXPECT_EQ(record[0].data[2], 0x00);
  ASSERT_EQ(token->received.size(), 1u);
  EXPECT_EQ(token->received[0], Bytes(apdu.begin(), apdu.begin() + 1024));
}

struct TimeOutCase {
  std::string name;
  Bytes apdu;
  uint32_t seconds;
};

class BotTimeOutTest : public BotExchangeTest, public testing::WithParamInterface<TimeOutCase> {};

TEST_P(BotTimeOutTest, CommandFrameTimeOutFollowsClassAndInstruction) {
  ASSERT_EQ(Send(GetParam().apdu), 2);
  const auto record = frontEnd->Record();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].timeoutSeconds, GetParam().seconds);
  EXPECT_EQ(record[1].timeoutSeconds, 6u);  // a read carries no APDU
  const std::vector<std::string> expected =
      GetParam().seconds == 6 ? std::vector<std::string>{}
                              : std::vector<std::string>{Line("ulTimeOut=" + std::to_string(GetParam().seconds))};
  EXPECT_EQ(capture.Lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Apdus, BotTimeOutTest,
    testing::Values(TimeOutCase{"Generate80CE", {0x80, 0xCE, 0x00, 0x00}, 60},
                    TimeOutCase{"Header80CEOnly", {0x80, 0xCE}, 60},
                    TimeOutCase{"Ins0E", {0x80, 0x0E, 0x00, 0x00}, 10},
                    TimeOutCase{"InsE0", {0x80, 0xE0, 0x00, 0x00}, 10},
                    TimeOutCase{"InsE4", {0x80, 0xE4, 0x00, 0x00}, 10},
                    TimeOutCase{"InsF2", {0x80, 0xF2, 0x01, 0x02, 0x03}, 10},
                    TimeOutCase{"ClassNot80", {0x00, 0xCE, 0x00, 0x00}, 6},
                    TimeOutCase{"OtherInstruction", {0x80, 0xCA, 0x00, 0x00}, 6},
                    TimeOutCase{"ClassAlone", {0x80}, 6}),
    [](const testing::TestParamInfo<TimeOutCase>& info) { return info.param.name; });

struct ReadCase {
  std::string name;
  Bytes tokenReply;
  sim::BotFaults faults;
  uint32_t capacity;
  int32_t result;     // accepted reply length, or -1 after six rejected reads
  uint32_t received;  // bytes of each rejected read
};

sim::BotFaults FullTransfer() {
  sim::BotFaults faults;
  faults.fullReadTransfer = true;
  return faults;
}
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

class BotReadTest : public BotExchangeTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(BotReadTest, ReplyFrameIsTakenOnlyWhenTheReadEndsAtItsEnd) {
  const ReadCase& c = GetParam();
  token->reply = c.tokenReply;
  frontEnd->SetFaults(c.faults);
  EXPECT_EQ(Send({0x00, 0xB0, 0x00, 0x00}, c.capacity), c.result);
  EXPECT_EQ(Writes(), 1u);  // a rejected reply never makes the command go out again
  if (c.result >= 0) {
    EXPECT_TRUE(std::equal(c.tokenReply.begin(), c.tokenReply.end(), reply));
    EXPECT_EQ(reply[c.result], kCanary);
    EXPECT_TRUE(capture.Lines().empty());
    return;
  }
  EXPECT_TRUE(ReplyUntouched());
  std::vector<std::string> lines;
  for (int loop = 0; loop < 6; ++loop) lines.push_back(ReadRetryLine(loop, "0x0", 1, c.received));
  EXPECT_EQ(capture.Lines(), lines);
  EXPECT_EQ(clock.Requests(), std::vector<DWORD>(6, 20));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BotReadTest,
    testing::Values(ReadCase{"FourBytesGiveAReplyWithoutStatusWord", {0x6A}, {}, 1024, 1, 0},
                    ReadCase{"ThreeBytesAreTooFew", {}, {}, 1024, -1, 3},
                    ReadCase{"HeaderOnlyOfALongerFrame", {0x90, 0x00}, CutTo(3), 1024, -1, 3},
                    ReadCase{"FullReadOfAShortFrame", {0x90, 0x00}, FullTransfer(), 1024, -1, 512},
                    ReadCase{"FullReadOfA509ByteReply", Bytes(509, 0x61), FullTransfer(), 1024, 509, 0},
                    ReadCase{"ReplyBeyondOneRead", Bytes(510, 0x61), {}, 1024, -1, 512},
                    ReadCase{"AnotherTag", {0x90, 0x00}, Tagged(0x43), 1024, -1, 5},
                    ReadCase{"ReplyFillsTheCallersArea", {0x01, 0x02, 0x90, 0x00}, {}, 4, 4, 0},
                    ReadCase{"ReplyBeyondTheCallersArea", {0x01, 0x02, 0x90, 0x00}, {}, 3, -1, 7}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST_F(BotExchangeTest, FailedWritesAreRetriedThreeTimes) {
  sim::BotFaults faults;
  faults.write = {2, ERROR_IO_DEVICE};
  frontEnd->SetFaults(faults);
  EXPECT_EQ(Send({0x00, 0xA4, 0x04, 0x00}), 2);
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{WriteRetryLine(0, "0x45d"), WriteRetryLine(1, "0x45d")}));
  EXPECT_EQ(clock.Requests(), (std::vector<DWORD>{20, 20}));
  EXPECT_EQ(token->received.size(), 1u);

  capture.Clear();
  clock.Reset();
  faults.write = {3, ERROR_IO_DEVICE};
  frontEnd->SetFaults(faults);
  EXPECT_EQ(Send({0x00, 0xA4, 0x04, 0x00}), -1);
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{WriteRetryLine(0, "0x45d"), WriteRetryLine(1, "0x45d"),
                                                        WriteRetryLine(2, "0x45d")}));
  EXPECT_EQ(clock.Requests(), (std::vector<DWORD>{20, 20, 20}));
  EXPECT_EQ(token->received.size(), 1u);  // nothing reached the token
  EXPECT_FALSE(frontEnd->Record().back().dataIn == true);  // and no read was made
  EXPECT_TRUE(ReplyUntouched());
}

TEST_F(BotExchangeTest, FailedReadsAreRetriedSixTimes) {
  sim::BotFaults faults;
  faults.read = {5, ERROR_IO_DEVICE};
  frontEnd->SetFaults(faults);
  EXPECT_EQ(Send({0x00, 0xA4, 0x04, 0x00}), 2);
  std::vector<std::string> lines;
  for (int loop = 0; loop < 5; ++loop) lines.push_back(ReadRetryLine(loop, "0x45d", 0, 0));
  EXPECT_EQ(capture.Lines(), lines);
  EXPECT_EQ(clock.Requests(), std::vector<DWORD>(5, 20));

  capture.Clear();
  clock.Reset();
  faults.read = {6, ERROR_IO_DEVICE};
  frontEnd->SetFaults(faults);
  EXPECT_EQ(Send({0x00, 0xA4, 0x04, 0x00}), -1);
  EXPECT_EQ(capture.Lines().size(), 6u);
  EXPECT_EQ(capture.Lines().back(), ReadRetryLine(5, "0x45d", 0, 0));
  EXPECT_EQ(clock.TotalSleptMs(), 120u);
  EXPECT_EQ(Writes(), 2u);  // one per exchange
}

TEST_F(BotExchangeTest, DeviceUnpluggedAfterTheCommandFailsEveryRead) {
  sim::BotFaults faults;
  faults.detachAfterCommand = true;
  frontEnd->SetFaults(faults);
  EXPECT_EQ(Send({0x00, 0xA4, 0x04, 0x00}), -1);
  EXPECT_EQ(token->received.size(), 1u);
  EXPECT_EQ(frontEnd->Record().size(), 1u);  // the reads never reached the device
  std::vector<std::string> lines;
  for (int loop = 0; loop < 6; ++loop) lines.push_back(ReadRetryLine(loop, "0x48f", 0, 0));
  EXPECT_EQ(capture.Lines(), lines);
  EXPECT_TRUE(ReplyUntouched());
}

TEST_F(BotExchangeTest, WithoutADeviceEveryWriteFails) {
  const Bytes apdu = {0x00, 0xA4, 0x04, 0x00};
  EXPECT_EQ(tsp.SendData(nullptr, apdu.data(), 4, reply, sizeof reply), -1);
  EXPECT_EQ(capture.Lines().size(), 3u);
  EXPECT_TRUE(frontEnd->Record().empty());
}

TEST_F(BotExchangeTest, XSendAPDUCarriesTextCommandsOverTheFrames) {
  token->reply = {0x6F, 0x01, 0xAB, 0x90, 0x00};
  char text[64] = {};
  uint32_t status = 0;
  EXPECT_EQ(tsp.XSendAPDU(handle, "00A40400", text, sizeof text, &status), 3);
  EXPECT_STREQ(text, "6F01AB");
  EXPECT_EQ(status, 0x9000u);
  EXPECT_EQ(token->received, (std::vector<Bytes>{{0x00, 0xA4, 0x04, 0x00}}));
}

}  // namespace
