// The token server's answers to bad input: each gets an error reply with its
// code, and neither the connection (unless no message boundary is left) nor
// the server stops.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "sim/server/protocol.h"
#include "sim/server/host/session.h"
#include "served_world.h"

namespace {

// The low byte of the hello's version field.
constexpr uint8_t kVersion = static_cast<uint8_t>(sim::tokend::kProtocolVersion);

using sim::tokend::ErrorCode;
using sim::tokend::Frame;
using sim::tokend::FrameStatus;
using testing_support::ErrorCodeOf;
using testing_support::RawClient;
using testing_support::ServedWorld;

// Device ids in the requests below follow the order of this list: the hid-feature token is device
// 0, the disk token device 1. Changing the order would break the wrong-transport cases.
constexpr char kWorld[] = R"({"tokens": [{"transport": "hid-feature"}, {"transport": "disk"}]})";
constexpr uint16_t kHidDevice = 0;

constexpr size_t kReportLength = 129;  // the world's default

// A feature report carrying the command frame of SELECT DF01.
std::vector<uint8_t> SelectReport() {
  // After the leading zero and 'C' comes the command's length, high byte first: 00 09 stands for
  // the nine bytes 00 A4 00 00 00 00 02 DF 01. The resize pads the rest with zeros, because the
  // device takes reports of its full length.
  std::vector<uint8_t> report = {0x00, 'C', 0x00, 0x09, 0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01};
  report.resize(kReportLength);
  return report;
}

// Puts the id before the rest, low byte first, so WithDevice(9, {0}) gives 09 00 00. The vector
// comes by value, so the caller's own bytes stay unchanged.
std::vector<uint8_t> WithDevice(uint16_t id, std::vector<uint8_t> rest) {
  rest.insert(rest.begin(), {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)});
  return rest;
}

struct BadInput {
  const char* name;
  // Says whether a valid hello goes before the bad message. Cases without it test what the server
  // answers before any greeting.
  bool greeted;
  uint8_t type;
  std::vector<uint8_t> body;
  ErrorCode code;
};

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

// Each case gets a fresh server and connection. The bad message must bring its error code and a
// log line, and a list request on the same connection must then succeed.
TEST_P(BadInputTest, GetsItsErrorAndTheConnectionGoesOn) {
  ServedWorld world(kWorld);
  RawClient client(world.Socket());
  const BadInput& input = GetParam();
  if (input.greeted) client.Hello();
  const Frame reply = client.Ask(input.type, input.body);
  EXPECT_EQ(ErrorCodeOf(reply), static_cast<uint16_t>(input.code));
  EXPECT_TRUE(world.Logged("client "));
  // The list needs a completed hello. For an ungreeted case this also shows that a failed or
  // missing hello does not spoil a later correct one.
  if (!input.greeted) client.Hello();
  EXPECT_EQ(client.Ask(0x02, {}).type, 0x82);  // the list still comes
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInput{"RequestBeforeHello", false, 0x02, {}, ErrorCode::kNoHello},
        BadInput{"ShortHello", false, 0x01, {1, 0, 0}, ErrorCode::kShortMessage},
        BadInput{"LongHello", false, 0x01, {kVersion, 0, 0, 0, 0, 0, 0xFF}, ErrorCode::kLongMessage},
        BadInput{"OtherVersion", false, 0x01, {kVersion + 1, 0, 0, 0, 0, 0}, ErrorCode::kBadVersion},
        BadInput{"SecondHello", true, 0x01, {kVersion, 0, 0, 0, 0, 0}, ErrorCode::kNoHello},
        BadInput{"UnknownType", true, 0x55, {}, ErrorCode::kUnknownMessage},
        BadInput{"ReplyTypeAsRequest", true, 0x82, {}, ErrorCode::kUnknownMessage},
        BadInput{"ShortDeviceId", true, 0x10, {0}, ErrorCode::kShortMessage},
        BadInput{"LongList", true, 0x02, {0}, ErrorCode::kLongMessage},
        BadInput{"NoSuchDevice", true, 0x10, WithDevice(9, {0}), ErrorCode::kNoSuchDevice},
        BadInput{"ScsiToHid", true, 0x20, WithDevice(kHidDevice, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x12}),
                 ErrorCode::kWrongTransport},
        BadInput{"HidToDisk", true, 0x10, WithDevice(1, {0}), ErrorCode::kWrongTransport},
        BadInput{"EmptyReport", true, 0x10, WithDevice(kHidDevice, {}), ErrorCode::kBadField},
        BadInput{"ReadOfNoBytes", true, 0x13, WithDevice(kHidDevice, {1, 0, 0, 0, 0, 0, 0, 0}), ErrorCode::kBadField},
        BadInput{"ReadOnAHandleNotOpened", true, 0x13, WithDevice(kHidDevice, {1, 0, 0, 0, 129, 0, 0, 0}),
                 ErrorCode::kBadField},
        BadInput{"FlushOfAHandleNotOpened", true, 0x16, WithDevice(kHidDevice, {1, 0, 0, 0}), ErrorCode::kBadField},
        BadInput{"HandleOfADisk", true, 0x14, WithDevice(1, {}), ErrorCode::kWrongTransport},
        BadInput{"LongHandleOpen", true, 0x14, WithDevice(kHidDevice, {0}), ErrorCode::kLongMessage},
        BadInput{"ScsiWithoutCdb", true, 0x20, WithDevice(1, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                 ErrorCode::kBadField},
        BadInput{"ScsiDataShorterThanItsLength", true, 0x20,
                 WithDevice(1, {0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0xFA, 0x3A, 1, 2}), ErrorCode::kShortMessage},
        BadInput{"TraceWithoutFlags", true, 0x33, WithDevice(kHidDevice, {}), ErrorCode::kShortMessage}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenServer, EmptyMessageIsShortAndTheConnectionGoesOn) {
  ServedWorld world(kWorld);
  RawClient client(world.Socket());
  // A length of zero leaves no room even for the type byte. It is sent as raw bytes because Send
  // takes a type and so cannot form such a message.
  client.SendBytes({0, 0, 0, 0});
  Frame reply;
  ASSERT_EQ(client.Receive(reply), FrameStatus::kOk);
  EXPECT_EQ(ErrorCodeOf(reply), static_cast<uint16_t>(ErrorCode::kShortMessage));
  client.Hello();
}

TEST(TokenServer, TooLongMessageEndsOnlyItsConnection) {
  ServedWorld world(kWorld);
  RawClient client(world.Socket());
  client.Hello();
  // The length reads low byte first as 0x7FFFFFFF, which is 2147483647 bytes. The server answers
  // from the length alone, since the announced body never comes.
  client.SendBytes({0xFF, 0xFF, 0xFF, 0x7F, 0x02});
  Frame reply;
  ASSERT_EQ(client.Receive(reply), FrameStatus::kOk);
  EXPECT_EQ(ErrorCodeOf(reply), static_cast<uint16_t>(ErrorCode::kTooLong));
  // The error reply must arrive before the close, so the client learns why it was cut off.
  EXPECT_EQ(client.Receive(reply), FrameStatus::kClosed);
  RawClient next(world.Socket());
  next.Hello();
}

TEST(TokenServer, ClientLeavingInsideAMessageStopsNothing) {
  ServedWorld world(kWorld);
  {
    RawClient client(world.Socket());
    client.Hello();
    client.SendBytes({100, 0, 0, 0, 0x10, 0, 0});  // 100 bytes announced, 3 sent
  }
  // Waiting for the log line makes sure the server has met the broken message before the next
  // client is tried.
  EXPECT_TRUE(world.Logged("left inside a message"));
  RawClient next(world.Socket());
  next.Hello();
  EXPECT_EQ(next.Ask(0x02, {}).type, 0x82);
}

// A client that sent a command and left before reading the token's answer:
// the answer waits at the token, and the next client's exchanges run in order.
TEST(TokenServer, ClientLeavingInsideAnExchangeLeavesTheTokenUsable) {
  ServedWorld world(kWorld);
  {
    RawClient client(world.Socket());
    client.Hello();
    // Waiting for the 0x90 reply guarantees that the token has the command before the client
    // closes. No 0x11 request follows, so the answer stays unread.
    ASSERT_EQ(client.Ask(0x10, WithDevice(kHidDevice, SelectReport())).type, 0x90);
  }
  RawClient next(world.Socket());
  next.Hello();
  // The reply left behind is taken first, then a command of its own.
  std::vector<uint8_t> report(kReportLength, 0);
  EXPECT_EQ(next.Ask(0x11, WithDevice(kHidDevice, report)).type, 0x91);
  // Four zero bytes are the whole body of a successful send. In a 0x91 reply the same four bytes
  // come first and the report starts at offset 4.
  EXPECT_EQ(next.Ask(0x10, WithDevice(kHidDevice, SelectReport())).body, std::vector<uint8_t>(4, 0));
  const Frame got = next.Ask(0x11, WithDevice(kHidDevice, report));
  ASSERT_EQ(got.type, 0x91);
  // Keeps the iterators below inside the body: four bytes before the report and six of the report
  // itself.
  ASSERT_GE(got.body.size(), 4u + 6u);
  // The reply frame mirrors the command's: 'R', the length 00 02, then the status 90 00.
  EXPECT_EQ(std::vector<uint8_t>(got.body.begin() + 4, got.body.begin() + 10),
            (std::vector<uint8_t>{0x00, 'R', 0x00, 0x02, 0x90, 0x00}));
  uint32_t left = 0;
  // One record for each client's SELECT: taking the leftover reply ran no command a second time.
  EXPECT_EQ(world.Host().Trace(kHidDevice, false, 1 << 16, left).size(), 2u);
}

// The peer stops reading before its command: the command still reaches the
// token, the reply's write fails and only that session ends.
TEST(TokenServer, ClientGoneBeforeItsReplyEndsOnlyItsSession) {
  ServedWorld world(kWorld);
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  std::vector<std::string> lines;
  std::thread serving([&] {
    sim::tokend::ServeConnection(ends[1], 4242, world.Host(), [&](const std::string& line) { lines.push_back(line); });
  });
  sim::tokend::FrameReader reader(ends[0]);
  Frame hello;
  EXPECT_TRUE(sim::tokend::WriteFrame(ends[0], 0x01, {kVersion, 0, 0, 0, 0, 0}));
  EXPECT_EQ(reader.Read(hello), FrameStatus::kOk);
  shutdown(ends[0], SHUT_RD);
  EXPECT_TRUE(sim::tokend::WriteFrame(ends[0], 0x10, WithDevice(kHidDevice, SelectReport())));
  serving.join();
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(lines, std::vector<std::string>{"client 4242: left before its reply"});
  RawClient next(world.Socket());
  next.Hello();
  const Frame got = next.Ask(0x11, WithDevice(kHidDevice, std::vector<uint8_t>(kReportLength, 0)));
  ASSERT_EQ(got.type, 0x91);
  ASSERT_GE(got.body.size(), 4u + 6u);
  EXPECT_EQ(std::vector<uint8_t>(got.body.begin() + 4, got.body.begin() + 10),
            (std::vector<uint8_t>{0x00, 'R', 0x00, 0x02, 0x90, 0x00}));
}

}  // namespace

namespace {

// A relay names the process it speaks for; a long trace comes in parts.
TEST(TokenServer, TraceNamesTheHellosPidAndComesInPartsWhenLong) {
  ServedWorld world(kWorld);
  RawClient relay(world.Socket());
  ASSERT_EQ(relay.Ask(0x01, {kVersion, 0, 0x92, 0x10, 0, 0}).type, 0x81);  // pid 4242
  for (int i = 0; i < 3; ++i) ASSERT_EQ(relay.Ask(0x10, WithDevice(kHidDevice, SelectReport())).type, 0x90);
  constexpr size_t kRecord = sim::tokend::kTraceRecordHeader + 9 + 2;  // SELECT DF01 and 90 00
  uint32_t left = 0;
  const auto firstTwo = world.Host().Trace(kHidDevice, true, 2 * kRecord + 1, left);
  ASSERT_EQ(firstTwo.size(), 2u);
  EXPECT_EQ(firstTwo[0].pid, 4242u);
  EXPECT_EQ(left, 1u);
  EXPECT_EQ(world.Host().Trace(kHidDevice, true, 2 * kRecord, left).size(), 1u);
  EXPECT_EQ(left, 0u);
}

}  // namespace
