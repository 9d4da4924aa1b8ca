// Simulated HID tokens as devices of the Wine prefix, served by the token
// server: the prefix runs tests/windows/worlds/device_tests.json under
// scripts/wine-world.sh, velmora_hid.sys presents each present token under
// the HID class driver, and its reports go through the relay to the server's
// front end. hid.dll sees them as it sees USB tokens, the real Velmora.dll
// finds and reads them, and the server's trace shows what reached each token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "debug_lines.h"
#include "relay_requests.h"
#include "sim/card/hex_text.h"
#include "sim/wine/relay/relay.h"
#include "library_check.h"

extern "C" {
#include <hidsdi.h>
}

namespace {

using testing_support::windows::RunCheckKeyExist;

using sim::tokend::DeviceInfo;
using sim::tokend::ErrorCode;
using sim::tokend::Message;
using testing::IsEmpty;
using testing::IsSupersetOf;
using namespace testing_support::relay;

// The devices of the world, by the server's id.
constexpr uint16_t kFeatureToken = 0;
constexpr uint16_t kInputOutputToken = 1;
constexpr uint16_t kForeignDevice = 2;
constexpr uint16_t kFailingSelect = 3;

// The text of each line: "[pid-tid] " and the indentation taken off.
std::vector<std::string> Texts(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    size_t at = line.find("] ");
    at = at == std::string::npos ? 0 : line.find_first_not_of(' ', at + 2);
    std::string text = line.substr(at == std::string::npos ? line.size() : at);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    texts.push_back(text);
  }
  return texts;
}

std::vector<std::string> HexCommands(const std::vector<sim::tokend::TraceRecord>& trace) {
  std::vector<std::string> commands;
  for (const auto& record : trace) commands.push_back(sim::ToHex(record.command));
  return commands;
}

// Opens the one interface path listed for device; INVALID_HANDLE_VALUE when
// it lists another number of paths or the open fails.
HANDLE OpenItsOnlyPath(const DeviceInfo& device) {
  const std::vector<std::string> paths = PathsOf(device);
  EXPECT_EQ(paths.size(), 1u);
  if (paths.size() != 1) return INVALID_HANDLE_VALUE;
  HANDLE h = CreateFileA(paths.front().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  return h;
}

class TokenDevices : public testing::Test {
 protected:
  // Only the tokens of ids are plugged in, each back at power-up with an
  // empty trace.
  void Only(const std::set<uint16_t>& ids) {
    for (const DeviceInfo& device : List()) {
      ASSERT_TRUE(SetPresent(device.id, ids.count(device.id) != 0));
      ASSERT_TRUE(Reset(device.id));
      TakeTrace(device.id);
    }
  }
};

// --- the devices: what hid.dll reads, and one report each way -------------------

TEST_F(TokenDevices, FollowTheServersListWithItsAttributesAndReportLengths) {
  Only({kFeatureToken, kInputOutputToken, kForeignDevice, kFailingSelect});
  const std::vector<DeviceInfo> devices = List();
  ASSERT_EQ(devices.size(), 4u);
  for (const DeviceInfo& device : devices) {
    SCOPED_TRACE(device.id);
    HANDLE h = OpenItsOnlyPath(device);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    EXPECT_TRUE(HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(attributes.VersionNumber, device.versionNumber);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(h, &preparsed));
    HIDP_CAPS caps{};
    EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    HidD_FreePreparsedData(preparsed);
    EXPECT_EQ(caps.InputReportByteLength, device.inputReportLength);
    EXPECT_EQ(caps.OutputReportByteLength, device.outputReportLength);
    EXPECT_EQ(caps.FeatureReportByteLength, device.featureReportLength);
    CloseHandle(h);
  }

  ASSERT_TRUE(SetPresent(kForeignDevice, false));
  EXPECT_THAT(PathsOf(devices[kForeignDevice]), IsEmpty());
  EXPECT_EQ(PathsOf(devices[kFeatureToken]).size(), 1u);
  ASSERT_TRUE(SetPresent(kForeignDevice, true));
  EXPECT_EQ(PathsOf(devices[kForeignDevice]).size(), 1u);
}

// A select of the master file in one report, its reply frame in the next:
// what the server's token answered, as the server's front end framed it.
TEST_F(TokenDevices, AReportEachWayReachesTheServersFrontEnd) {
  Only({kFeatureToken, kInputOutputToken});
  const std::vector<uint8_t> select = {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0x3F, 0x00};
  for (const DeviceInfo& device : List()) {
    if (!device.present) continue;
    SCOPED_TRACE(device.id);
    HANDLE h = OpenItsOnlyPath(device);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const bool feature = device.featureReportLength != 0;
    const uint16_t length = feature ? device.featureReportLength : device.outputReportLength;
    std::vector<uint8_t> report(length, 0);
    report[1] = 0x43;
    report[3] = static_cast<uint8_t>(select.size());
    std::copy(select.begin(), select.end(), report.begin() + 4);
    std::vector<uint8_t> reply(length, 0xEE);
    reply[0] = 0;
    DWORD done = 0;
    if (feature) {
      ASSERT_TRUE(HidD_SetFeature(h, report.data(), length)) << GetLastError();
      ASSERT_TRUE(HidD_GetFeature(h, reply.data(), length)) << GetLastError();
    } else {
      ASSERT_TRUE(WriteFile(h, report.data(), length, &done, nullptr)) << GetLastError();
      ASSERT_TRUE(ReadFile(h, reply.data(), length, &done, nullptr)) << GetLastError();
      EXPECT_EQ(done, length);
    }
    CloseHandle(h);
    const auto trace = TakeTrace(device.id);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(sim::ToHex(trace.front().command), sim::ToHex(select));
    std::vector<uint8_t> expected(length, 0);
    const std::vector<uint8_t> frame = {0x52, 0x00, static_cast<uint8_t>(trace.front().reply.size())};
    std::copy(frame.begin(), frame.end(), expected.begin() + 1);
    std::copy(trace.front().reply.begin(), trace.front().reply.end(), expected.begin() + 4);
    EXPECT_EQ(sim::ToHex(reply), sim::ToHex(expected));
  }
}

// --- the real library against the server's tokens ---------------------------------

const std::vector<std::string> kKeyCheckCommands = {"803200020000FF", "00A40000000002DF01", "00A400000000020001",
                                                    "00B0000000004C"};

struct ModeCase {
  const char* name;
  uint16_t token;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class KeyCheck : public TokenDevices, public testing::WithParamInterface<ModeCase> {};

TEST_P(KeyCheck, FindsTheTokenAndTheServerSawEachCommand) {
  Only({GetParam().token});
  DebugLines channel;
  EXPECT_EQ(RunCheckKeyExist(), 1);
  const std::vector<std::string> texts = Texts(channel.Stop());
  EXPECT_EQ(HexCommands(TakeTrace(GetParam().token)), kKeyCheckCommands);
  EXPECT_THAT(texts, IsSupersetOf<std::vector<std::string>>(
                         {"return value=0x00000001", "g_szFilter:KDXCSP_52_73_2G,szInfo:KDXCSP_52_73_2G"}));
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "THidTSP::SendData]"), 4);
}

INSTANTIATE_TEST_SUITE_P(Modes, KeyCheck,
                         testing::Values(ModeCase{"feature_reports", kFeatureToken},
                                         ModeCase{"input_output_reports", kInputOutputToken}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(TokenDevices, ADeviceOfAnotherVendorIsNeitherListedNorSpokenTo) {
  Only({kForeignDevice});
  DebugLines channel;
  EXPECT_EQ(RunCheckKeyExist(), 0);
  EXPECT_THAT(Texts(channel.Stop()), IsSupersetOf({"return value=0x00000000"}));
  EXPECT_THAT(TakeTrace(kForeignDevice), IsEmpty());
}

TEST_F(TokenDevices, AFailingSelectOfTheDedicatedFileAnswers0) {
  Only({kFailingSelect});
  EXPECT_EQ(RunCheckKeyExist(), 0);
  EXPECT_EQ(HexCommands(TakeTrace(kFailingSelect)),
            (std::vector<std::string>{"803200020000FF", "00A40000000002DF01"}));
}

TEST_F(TokenDevices, ATokenUnpluggedAtTheServerIsNoLongerFound) {
  Only({kFeatureToken, kInputOutputToken});
  EXPECT_EQ(RunCheckKeyExist(), 1);
  EXPECT_EQ(TakeTrace(kFeatureToken).size(), kKeyCheckCommands.size());
  EXPECT_EQ(TakeTrace(kInputOutputToken).size(), kKeyCheckCommands.size());

  ASSERT_TRUE(SetPresent(kFeatureToken, false));
  DebugLines channel;
  EXPECT_EQ(RunCheckKeyExist(), 1);
  EXPECT_THAT(Texts(channel.Stop()), IsSupersetOf({"return value=0x00000001"}));
  EXPECT_THAT(TakeTrace(kFeatureToken), IsEmpty());
  EXPECT_EQ(TakeTrace(kInputOutputToken).size(), kKeyCheckCommands.size());
}

// --- what the relay takes on its pipe -------------------------------------------------

// A request the relay cannot frame gets its error reply, one it can goes to
// the server and gets the server's; a request cut off gets none. The server
// connection goes on after each.
void WriteAndLeave(const std::vector<uint8_t>& bytes) {
  HANDLE pipe = CreateFileA(sim::wine::kRelayPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(sim::wine::WriteAll(pipe, bytes));
  CloseHandle(pipe);
}

TEST_F(TokenDevices, BadRequestsOnThePipeLeaveTheServerConnectionWorking) {
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    ErrorCode error;
  };
  const std::vector<Case> cases = {
      {"length 0", {0, 0, 0, 0}, ErrorCode::kShortMessage},
      {"length above the limit", {0x01, 0x00, 0x02, 0x00, 0x10}, ErrorCode::kTooLong},
      {"unknown type", sim::wine::Encode(0x55, {}), ErrorCode::kUnknownMessage},
      {"a second hello", sim::wine::Encode(0x01, {static_cast<uint8_t>(sim::tokend::kProtocolVersion), 0, 0, 0, 0, 0}), ErrorCode::kNoHello},
      {"no such device", sim::wine::Encode(static_cast<uint8_t>(Message::kSetFeature), {99, 0, 0}),
       ErrorCode::kNoSuchDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::vector<uint8_t>> reply = RelayRequest(c.message);
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(sim::wine::TypeOf(*reply), static_cast<uint8_t>(Message::kError));
    const std::vector<uint8_t> body = sim::wine::BodyOf(*reply);
    sim::tokend::Reader in(body);
    EXPECT_EQ(in.U16(), static_cast<uint16_t>(c.error));
    EXPECT_EQ(List().size(), 4u);
  }
  for (const std::vector<uint8_t>& cut : {std::vector<uint8_t>{0x10, 0}, std::vector<uint8_t>{0x10, 0, 0, 0, 0x02}}) {
    WriteAndLeave(cut);
    EXPECT_EQ(List().size(), 4u);
  }
}

// Requests on one connection are answered in turn however the writes cut
// them: two in one write, then one in three writes that split its length.
TEST_F(TokenDevices, RequestsOnOneConnectionAreAnsweredInTurnHoweverTheyAreWritten) {
  HANDLE pipe = CreateFileA(sim::wine::kRelayPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  const std::vector<uint8_t> list = sim::wine::Encode(static_cast<uint8_t>(Message::kList), {});
  const std::vector<uint8_t> unknown = sim::wine::Encode(0x55, {});
  std::vector<uint8_t> both = list;
  both.insert(both.end(), unknown.begin(), unknown.end());
  EXPECT_TRUE(sim::wine::WriteAll(pipe, both));
  const size_t cuts[] = {0, 2, 5, list.size()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i)
    EXPECT_TRUE(sim::wine::WriteAll(pipe, std::vector<uint8_t>(list.begin() + cuts[i], list.begin() + cuts[i + 1])));
  const auto listed = static_cast<uint8_t>(static_cast<uint8_t>(Message::kList) | sim::tokend::kReplyBit);
  const auto error = static_cast<uint8_t>(Message::kError);
  // A reply that never comes fails the test instead of holding it: the
  // reads are cancelled after a while.
  auto types = std::async(std::launch::async, [pipe] {
    sim::wine::MessageReader replies(pipe);
    std::vector<uint8_t> reply;
    std::vector<uint8_t> seen;
    while (seen.size() < 3 && replies.Next(reply) == sim::wine::ReadStatus::kOk) seen.push_back(sim::wine::TypeOf(reply));
    return seen;
  });
  if (types.wait_for(std::chrono::seconds(10)) != std::future_status::ready) CancelIoEx(pipe, nullptr);
  EXPECT_EQ(types.get(), (std::vector<uint8_t>{listed, error, listed}));
  CloseHandle(pipe);
}

}  // namespace
