#include <algorithm>
#include <cstring>
#include <ostream>
#include <functional>
#include <optional>

#include "hid_tsp_fixture.h"

namespace testing_support::hid {
namespace {

const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00};

bool WritesCommand(const sim::HidReportRecord& r) {
  return r.transfer == sim::HidTransfer::kSetFeature || r.transfer == sim::HidTransfer::kWrite;
}

class HidExchangeTest : public HidTspTest {
 protected:
  void Open(const sim::HidConfig& config) {
    front_ = Plug(config);
    device_ = tsp_.OpenDevice(paths_[0].c_str());
    ASSERT_NE(device_, nullptr);
    log_.Clear();
  }
  // The device is closed while the front end is still plugged in; the base class then detaches all
  // devices.
  void TearDown() override {
    if (device_ != nullptr) tsp_.CloseDevice(device_);
    HidTspTest::TearDown();
  }
  int32_t Send(const Bytes& apdu, uint32_t replyCapacity = kMaxReplyBytes) {
    // The fill shows which bytes SendData wrote. The area is 16 bytes longer than the default
    // capacity, so a short write past that capacity lands in the fill and not outside the vector.
    reply_.assign(kMaxReplyBytes + 16, 0xCC);
    return tsp_.SendData(device_, apdu.data(), static_cast<uint32_t>(apdu.size()), reply_.data(), replyCapacity);
  }
  std::vector<sim::HidReportRecord> Reports(bool commands) const {
    std::vector<sim::HidReportRecord> picked;
    for (const auto& r : front_->Record())
      if (WritesCommand(r) == commands) picked.push_back(r);
    return picked;
  }

  std::shared_ptr<sim::HidFrontEnd> front_;
  void* device_ = nullptr;
  Bytes reply_;
};

struct WireCase {
  const char* name;
  sim::HidConfig config;
  Texts lines;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

// With input/output reports the read logs its index even on success; a feature exchange that
// succeeds at once logs only its first and last line.
const WireCase kWireCases[] = {
    {"InputOutput65", sim::InputOutputReports(65), {"[THidTSP::SendData", " * ReadFile i=0x0", "THidTSP::SendData]"}},
    {"Feature65", sim::FeatureReportsOnly(65), {"[THidTSP::SendData", "THidTSP::SendData]"}},
    {"Feature9", sim::FeatureReportsOnly(9), {"[THidTSP::SendData", "THidTSP::SendData]"}},
};

class HidWireTest : public HidExchangeTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(HidWireTest, CarriesTheApduInOneReportEachWay) {
  const WireCase& c = GetParam();
  Open(c.config);
  const size_t length = std::max(c.config.inputReportLength, c.config.featureReportLength);
  ASSERT_EQ(Send({0x00, 0xB0, 0x00, 0x00, 0x00}), 2);  // leaves a longer frame behind
  log_.Clear();
  ASSERT_EQ(Send(kSelect), 2);
  EXPECT_EQ(Bytes(reply_.begin(), reply_.begin() + 3), (Bytes{0x90, 0x00, 0xCC}));
  const auto commands = Reports(true);
  ASSERT_EQ(commands.size(), 2u);
  // The frame is the tag 43, the length with its high byte first, and the APDU: 00 04 stands for
  // the four bytes of kSelect. The reply frame below has the same form with tag 52.
  EXPECT_EQ(commands[1].report, Report(length, {0x43, 0x00, 0x04, 0x00, 0xA4, 0x04, 0x00}));
  const auto replies = Reports(false);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].report, Report(length, {0x52, 0x00, 0x02, 0x90, 0x00}));
  EXPECT_EQ(token_->received.back(), kSelect);
  EXPECT_EQ(TextsOf(log_), c.lines);
  EXPECT_TRUE(clock_.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, HidWireTest, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return info.param.name; });

Texts Repeat(const std::string& line, int times) { return Texts(static_cast<size_t>(times), line); }

// Two lines for each poll without a reply: the error, then the index counted from zero in hex. 201
// polls therefore end with i=0xc8.
Texts PollLines(DWORD error, int polls) {
  Texts lines;
  for (int i = 0; i < polls; ++i) {
    lines.push_back(Format("  * HidD_GetFeature dwReturn=0x%x", error));
    lines.push_back(Format(" * HidD_GetFeature i=0x%x", i));
  }
  return lines;
}

// Adds the opening line that every exchange logs. The closing line is left to kDone, because the
// failing cases in the table end with one of the SenCmd_Hid lines instead.
Texts Lines(std::initializer_list<Texts> parts) {
  Texts all = {"[THidTSP::SendData"};
  for (const Texts& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

sim::HidFaults Faults(const std::function<void(sim::HidFaults&)>& set) {
  sim::HidFaults faults;
  set(faults);
  return faults;
}

sim::HidConfig OutputShorterThanInput() {
  sim::HidConfig config = sim::InputOutputReports(65);
  config.outputReportLength = 64;
  return config;
}

struct ExchangeCase {
  const char* name;
  sim::HidConfig config;
  sim::HidFaults faults;
  int32_t result;
  std::vector<DWORD> sleeps;
  size_t commandCalls;  // set-feature or write calls that reached the device
  size_t replyCalls;    // get-feature or read calls that reached the device
  Texts lines;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

const Texts kDone = {"THidTSP::SendData]"};
const Texts kWriteFailed = {"SenCmd_Hid WRITEBUF_FLG ==false"};
const Texts kReadFailed = {"SenCmd_Hid READBUF_FLG ==false"};

// A fault such as {3, error} makes the first three calls fail. Set-feature is repeated only for a
// missing connection: three failures cost three sleeps of 1000 ms and the fourth call succeeds,
// while 21 failures end the send. Get-feature is polled up to 201 times for either error tried
// here, sleeping 1000 ms for a missing connection and 100 ms otherwise. Write and read get a
// single attempt. Calls to an unplugged device do not reach it, so they are not counted.
const ExchangeCase kExchangeCases[] = {
    {"SetFeatureNotConnectedThreeTimes", sim::FeatureReportsOnly(65),
     Faults([](auto& f) { f.setFeature = {3, ERROR_DEVICE_NOT_CONNECTED}; }), 2, std::vector<DWORD>(3, 1000), 4, 1,
     Lines({Repeat("* HidD_SetFeature dwReturn=0x48f", 3), kDone})},
    {"SetFeatureOtherErrorOnce", sim::FeatureReportsOnly(65),
     Faults([](auto& f) { f.setFeature = {1, ERROR_GEN_FAILURE}; }), -1, {}, 1, 0,
     Lines({{"* HidD_SetFeature dwReturn=0x1f"}, kWriteFailed})},
    {"SetFeatureNeverConnected", sim::FeatureReportsOnly(65),
     Faults([](auto& f) { f.setFeature = {1000, ERROR_DEVICE_NOT_CONNECTED}; }), -1, std::vector<DWORD>(21, 1000), 21,
     0, Lines({Repeat("* HidD_SetFeature dwReturn=0x48f", 21), kWriteFailed})},
    {"GetFeatureFailsFourTimes", sim::FeatureReportsOnly(65),
     Faults([](auto& f) { f.getFeature = {4, ERROR_GEN_FAILURE}; }), 2, std::vector<DWORD>(4, 100), 1, 5,
     Lines({PollLines(ERROR_GEN_FAILURE, 4), kDone})},
    {"GetFeatureNotConnectedTwice", sim::FeatureReportsOnly(65),
     Faults([](auto& f) { f.getFeature = {2, ERROR_DEVICE_NOT_CONNECTED}; }), 2, std::vector<DWORD>(2, 1000), 1, 3,
     Lines({PollLines(ERROR_DEVICE_NOT_CONNECTED, 2), kDone})},
    {"ReplyAfterThreePolls", sim::FeatureReportsOnly(65), Faults([](auto& f) { f.pollsBeforeReply = 3; }), 2,
     std::vector<DWORD>(3, 100), 1, 4, Lines({PollLines(ERROR_SUCCESS, 3), kDone})},
    // 201 polls without a reply frame: the last report is taken as it is.
    {"ReplyNeverReady", sim::FeatureReportsOnly(65), Faults([](auto& f) { f.pollsBeforeReply = 1000; }), 0,
     std::vector<DWORD>(201, 100), 1, 201, Lines({PollLines(ERROR_SUCCESS, 201), kDone})},
    {"FeatureDeviceUnpluggedAfterTheCommand", sim::FeatureReportsOnly(65),
     Faults([](auto& f) { f.detachAfterCommand = true; }), -1, std::vector<DWORD>(201, 1000), 1, 0,
     Lines({PollLines(ERROR_DEVICE_NOT_CONNECTED, 201), {"* HidD_SetFeature dwReturn=0x48f"}, kReadFailed})},
    {"WriteFails", sim::InputOutputReports(65), Faults([](auto& f) { f.write = {1, ERROR_GEN_FAILURE}; }), -1, {}, 1,
     0, Lines({{" * WriteFile dwReturn=0x1f"}, kWriteFailed})},
    // The output report length is not looked at: a device whose output
    // reports are shorter than its input reports refuses the write.
    {"OutputShorterThanInput", OutputShorterThanInput(), {}, -1, {}, 1, 0,
     Lines({{" * WriteFile dwReturn=0x57"}, kWriteFailed})},
    {"ReadFails", sim::InputOutputReports(65), Faults([](auto& f) { f.read = {1, ERROR_GEN_FAILURE}; }), -1, {}, 1, 1,
     Lines({{" * ReadFile dwReturn=0x1f", " * ReadFile i=0x0", " * HidD_SetFeature dwReturn=0x1f"}, kReadFailed})},
    {"InputOutputDeviceUnpluggedAfterTheCommand", sim::InputOutputReports(65),
     Faults([](auto& f) { f.detachAfterCommand = true; }), -1, {}, 1, 0,
     Lines({{" * ReadFile dwReturn=0x48f", " * ReadFile i=0x0", " * HidD_SetFeature dwReturn=0x48f"}, kReadFailed})},
    {"InputReportWithAnotherTagIsTaken", sim::InputOutputReports(65), Faults([](auto& f) { f.replyTag = 0x58; }), 2,
     {}, 1, 1, Lines({{" * ReadFile dwReturn=0x0", " * ReadFile i=0x0"}, kDone})},
};

class HidExchangeCaseTest : public HidExchangeTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(HidExchangeCaseTest, RetriesPollsAndSleepsAsTheTransferModeDemands) {
  const ExchangeCase& c = GetParam();
  Open(c.config);
  // Set after opening, so the faults meet the exchange and not the calls made while the device is
  // opened.
  front_->SetFaults(c.faults);
  EXPECT_EQ(Send(kSelect), c.result);
  EXPECT_EQ(clock_.Requests(), c.sleeps);
  EXPECT_EQ(Reports(true).size(), c.commandCalls);
  EXPECT_EQ(Reports(false).size(), c.replyCalls);
  EXPECT_EQ(TextsOf(log_), c.lines);
  // A failed send must leave the whole reply area as it was, fill included.
  if (c.result < 0) {
    EXPECT_EQ(reply_, Bytes(reply_.size(), 0xCC));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, HidExchangeCaseTest, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& info) { return info.param.name; });

// Values run from 1 and wrap after 255, so the 256th byte is 0. Neighbours differ, which exposes a
// reply copied from the wrong offset.
Bytes Counting(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

// lengthField, when set, replaces the length stated in the reply frame, so that the frame can
// claim more than it carries.
struct ReplyBoundCase {
  const char* name;
  uint16_t reportLength;
  Bytes tokenReply;
  std::optional<uint16_t> lengthField;
  uint32_t replyCapacity;
  int32_t result;
  std::string lastLine;
};

void PrintTo(const ReplyBoundCase& c, std::ostream* os) { *os << c.name; }

// A report gives up one byte to the report ID and three to the tag and length, which leaves 61
// (0x3d) of 65 and 1020 of 1024 for data. The caller's area is a second limit: with an area of 1
// byte even a reply of 2 is refused. A reply exactly as long as the limit is still accepted.
const ReplyBoundCase kReplyBoundCases[] = {
    {"EmptyReply", 65, {}, std::nullopt, 1024, 0, "THidTSP::SendData]"},
    {"ReplyFillsTheReport", 65, Counting(61), std::nullopt, 1024, 61, "THidTSP::SendData]"},
    {"ReplyFillsTheLargestReport", 1024, Counting(1020), std::nullopt, 1024, 1020, "THidTSP::SendData]"},
    {"ReplyFillsTheCallersArea", 65, {0x90, 0x00}, std::nullopt, 2, 2, "THidTSP::SendData]"},
    {"ReplyLongerThanTheReport", 65, Counting(62), std::nullopt, 1024, -1, "reply length=0x3e exceeds 0x3d"},
    {"LengthFieldAtItsLargest", 65, {0x90, 0x00}, 0xFFFF, 1024, -1, "reply length=0xffff exceeds 0x3d"},
    {"ReplyLongerThanTheCallersArea", 65, {0x90, 0x00}, std::nullopt, 1, -1, "reply length=0x2 exceeds 0x1"},
};

class HidReplyBoundTest : public HidExchangeTest, public ::testing::WithParamInterface<ReplyBoundCase> {};

TEST_P(HidReplyBoundTest, CopiesNoReplyBeyondTheReportOrTheCallersArea) {
  const ReplyBoundCase& c = GetParam();
  Open(sim::InputOutputReports(c.reportLength));
  token_->reply = c.tokenReply;
  sim::HidFaults faults;
  faults.replyLength = c.lengthField;
  front_->SetFaults(faults);
  ASSERT_EQ(Send(kSelect, c.replyCapacity), c.result);
  // After a refusal nothing may have been copied, so the whole area is then expected to hold the
  // fill. An accepted reply must stop at its own length.
  const size_t copied = c.result > 0 ? static_cast<size_t>(c.result) : 0;
  EXPECT_EQ(Bytes(reply_.begin(), reply_.begin() + copied), Bytes(c.tokenReply.begin(), c.tokenReply.begin() + copied));
  EXPECT_EQ(Bytes(reply_.begin() + copied, reply_.end()), Bytes(reply_.size() - copied, 0xCC));
  EXPECT_EQ(TextsOf(log_).back(), c.lastLine);
}

INSTANTIATE_TEST_SUITE_P(Bounds, HidReplyBoundTest, ::testing::ValuesIn(kReplyBoundCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(HidExchangeTest, CommandsLongerThanOneReportAreRefusedUnsent) {
  Open(sim::InputOutputReports(65));
  const Bytes fits = Counting(61);  // frame of 64 bytes behind the report ID
  ASSERT_EQ(Send(fits), 2);
  EXPECT_EQ(Reports(true).back().report, Report(65, [&] {
              Bytes frame = {0x43, 0x00, 61};
              frame.insert(frame.end(), fits.begin(), fits.end());
              return frame;
            }()));
  log_.Clear();
  EXPECT_EQ(Send(Counting(62)), -1);
  EXPECT_EQ(Send(Counting(2000)), -1);  // cut to 1024 bytes, still beyond the report
  // The logged lengths count the three leading bytes: 62 + 3 is 0x41 and 1024 + 3 is 0x403, both
  // above the 0x40 that a report of 65 leaves after the report ID.
  EXPECT_EQ(TextsOf(log_), (Texts{"[THidTSP::SendData", "* frame length=0x41 exceeds report room=0x40",
                                  "SenCmd_Hid WRITEBUF_FLG ==false", "[THidTSP::SendData",
                                  "* frame length=0x403 exceeds report room=0x40", "SenCmd_Hid WRITEBUF_FLG ==false"}));
  EXPECT_EQ(Reports(true).size(), 1u);
  EXPECT_EQ(token_->received.size(), 1u);
}

TEST_F(HidExchangeTest, NoTransferWithoutAnOpenDevice) {
  uint8_t reply[4] = {};
  // A null handle is reported as a failed write, since the command is the first transfer an
  // exchange tries.
  EXPECT_EQ(tsp_.SendData(nullptr, kSelect.data(), 4, reply, sizeof reply), -1);
  EXPECT_EQ(TextsOf(log_), (Texts{"[THidTSP::SendData", "SenCmd_Hid WRITEBUF_FLG ==false"}));
  // A report length outside the areas is refused before any transfer.
  Open(sim::InputOutputReports(65));
  uint8_t frame[kHidReportAreaSize] = {};
  uint32_t length = 7;
  // The length is one above the area and frame has exactly the area's size, so a read that went
  // ahead could write past it; the empty record shows that none was started.
  EXPECT_FALSE(SenCmd_Hid(static_cast<THidDevice*>(device_)->hFile, kHidInputOutputReports, READBUF_FLG, frame,
                          &length, kHidReportAreaSize + 1));
  EXPECT_TRUE(front_->Record().empty());
}

}  // namespace
}  // namespace testing_support::hid
