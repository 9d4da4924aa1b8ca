// Simulated HID tokens as devices of the Wine prefix: velmora_hid.sys under
// the HID class driver, root-enumerated devices added and removed through
// SetupDi, frames answered by a relay in this process. hid.dll sees them as
// it sees USB tokens, and the real Velmora.dll finds and reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "debug_lines.h"
#include "sim/wine/relay.h"
#include "sim/wine/token_devices.h"
#include "velmora/velmora.h"

extern "C" {
#include <hidsdi.h>
}

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;
using wine_tokens::HidTokenSettings;

constexpr char kInf[] = "velmora_hid.inf";  // beside the test program, with velmora_hid.sys

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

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

int32_t RunCheckKeyExist() {
  HMODULE library = LoadLibraryA("Velmora.dll");
  EXPECT_NE(library, nullptr) << "error " << GetLastError();
  if (library == nullptr) return -1;
  auto* check = reinterpret_cast<decltype(&CheckKeyExist)>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "CheckKeyExist")));
  const int32_t answer = check != nullptr ? check() : -1;
  FreeLibrary(library);
  return answer;
}

class TokenDevices : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Devices a stopped run left behind would come up again with the prefix.
    std::string error;
    for (const std::string& instance : wine_tokens::TokenDevices()) wine_tokens::RemoveTokenDevice(instance, error);
  }

  void SetUp() override {
    std::string error;
    relay_ = wine_tokens::PipeRelay::Start(tokens_, error);
    ASSERT_NE(relay_, nullptr) << error;
  }

  void TearDown() override {
    std::string error;
    for (const std::string& instance : plugged_)
      EXPECT_TRUE(wine_tokens::RemoveTokenDevice(instance, error)) << instance << ": " << error;
    relay_.reset();
  }

  // Adds the device and returns its HID interface path. The driver host
  // brings the device up on its own threads: a bounded wait for its
  // interface, the only wait of these tests.
  std::string Plug(const HidTokenSettings& settings) {
    std::string error;
    const std::string instance =
        wine_tokens::AddTokenDevice(kInf, wine_tokens::kHidHardwareId, wine_tokens::SettingsId(settings), error);
    EXPECT_NE(instance, "") << error;
    if (instance.empty()) return "";
    plugged_.push_back(instance);
    for (int i = 0; i < 500; ++i) {
      const std::vector<std::string> paths = wine_tokens::HidInterfaces(instance);
      if (!paths.empty()) return paths.front();
      Sleep(10);
    }
    ADD_FAILURE() << instance << " presents no HID interface";
    return "";
  }

  void Unplug(const std::string& instance) {
    std::string error;
    EXPECT_TRUE(wine_tokens::RemoveTokenDevice(instance, error)) << error;
    std::erase(plugged_, instance);
  }

  wine_tokens::LocalTokens tokens_;
  std::unique_ptr<wine_tokens::PipeRelay> relay_;
  std::vector<std::string> plugged_;
};

// --- the driver on its own: what hid.dll reads, and its loopback ------------

struct EchoCase {
  const char* name;
  HidTokenSettings settings;
  USHORT input, output, feature;  // the capabilities' report lengths
};

void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }

class EchoDevice : public TokenDevices, public testing::WithParamInterface<EchoCase> {};

TEST_P(EchoDevice, AnswersAttributesCapabilitiesAndOneFrameAsAUsbToken) {
  HidTokenSettings settings = GetParam().settings;
  settings.echo = true;
  const std::string path = Plug(settings);
  ASSERT_NE(path, "");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();

  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
  EXPECT_EQ(attributes.VendorID, settings.vendorId);
  EXPECT_EQ(attributes.ProductID, settings.productId);
  EXPECT_EQ(attributes.VersionNumber, 0x0100);

  PHIDP_PREPARSED_DATA preparsed = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(h, &preparsed));
  HIDP_CAPS caps{};
  EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
  HidD_FreePreparsedData(preparsed);
  EXPECT_EQ(caps.InputReportByteLength, GetParam().input);
  EXPECT_EQ(caps.OutputReportByteLength, GetParam().output);
  EXPECT_EQ(caps.FeatureReportByteLength, GetParam().feature);

  // Report ID 0 and a command frame of three bytes; the reply frame carries
  // them back behind the tag 'R', zeros to the end of the report.
  std::vector<uint8_t> report(settings.reportLength, 0);
  const std::vector<uint8_t> command = {0x00, 0x43, 0x00, 0x03, 0xA1, 0xB2, 0xC3};
  std::copy(command.begin(), command.end(), report.begin());
  std::vector<uint8_t> reply(settings.reportLength, 0xEE);
  reply[0] = 0;  // the report ID to ask for
  const auto size = static_cast<DWORD>(report.size());
  if (settings.featureOnly) {
    ASSERT_TRUE(HidD_SetFeature(h, report.data(), size)) << GetLastError();
    ASSERT_TRUE(HidD_GetFeature(h, reply.data(), size)) << GetLastError();
  } else {
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, report.data(), size, &done, nullptr)) << GetLastError();
    ASSERT_TRUE(ReadFile(h, reply.data(), size, &done, nullptr)) << GetLastError();
    EXPECT_EQ(done, size);
  }
  std::vector<uint8_t> expected(settings.reportLength, 0);
  const std::vector<uint8_t> frame = {0x00, 0x52, 0x00, 0x03, 0xA1, 0xB2, 0xC3};
  std::copy(frame.begin(), frame.end(), expected.begin());
  EXPECT_EQ(Hex(reply), Hex(expected));
  CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EchoDevice,
    testing::Values(EchoCase{"feature_reports", {0x1D5A, 0x0001, 129, true}, 0, 0, 129},
                    EchoCase{"input_output_reports", {0x1D5A, 0x0002, 129, false}, 129, 129, 0},
                    EchoCase{"short_reports_other_vendor", {0x1234, 0x0003, 65, true}, 0, 0, 65}),
    [](const testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// --- the real library against a token behind the relay ----------------------

const std::vector<std::string> kKeyCheckCommands = {"803200020000FF", "80320002000020", "00A40000000002DF01",
                                                    "00A400000000020001", "00B0000000004C"};

std::vector<std::string> Commands(const std::vector<wine_tokens::LocalTokens::Exchanged>& trace) {
  std::vector<std::string> commands;
  for (const auto& e : trace) commands.push_back(std::to_string(e.token) + ":" + Hex(e.command));
  return commands;
}

struct ModeCase {
  const char* name;
  bool featureOnly;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class KeyCheck : public TokenDevices, public testing::WithParamInterface<ModeCase> {};

TEST_P(KeyCheck, FindsTheTokenAndItsLinesShowTheExchange) {
  tokens_.Set(7, {});
  HidTokenSettings settings;
  settings.featureOnly = GetParam().featureOnly;
  settings.token = 7;
  ASSERT_NE(Plug(settings), "");

  DebugLines channel;
  EXPECT_EQ(RunCheckKeyExist(), 1);
  const std::vector<std::string> texts = Texts(channel.Stop());

  std::vector<std::string> expected;
  for (const std::string& command : kKeyCheckCommands) expected.push_back("7:" + command);
  EXPECT_EQ(Commands(tokens_.Trace()), expected);
  const std::string record = "000000000F4B44584353505F35325F37335F3247" + std::string(2 * (76 - 20), '0');
  EXPECT_THAT(texts, IsSupersetOf<std::vector<std::string>>({"return value=0x00000001", "SW:0x6c20",
                                                              "SW:0x9000,szReply[0x4c]:" + record,
                                                              "g_szFilter:KDXCSP_52_73_2G,szInfo:KDXCSP_52_73_2G"}));
  // One SendData per command, each closed: no transfer failed or was retried.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "THidTSP::SendData]"), 5);
  for (const std::string& text : texts) {
    if (text.find("dwReturn") != std::string::npos) {
      EXPECT_EQ(text, "* SetupDiEnumDeviceInterfaces dwReturn=0x103");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, KeyCheck,
                         testing::Values(ModeCase{"feature_reports", true}, ModeCase{"input_output_reports", false}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(TokenDevices, ADeviceOfAnotherVendorIsNeitherListedNorSpokenTo) {
  tokens_.Set(0, {});
  HidTokenSettings foreign;
  foreign.vendorId = 0x1234;
  ASSERT_NE(Plug(foreign), "");

  DebugLines channel;
  EXPECT_EQ(RunCheckKeyExist(), 0);
  EXPECT_THAT(Texts(channel.Stop()), IsSupersetOf({"return value=0x00000000"}));
  EXPECT_THAT(tokens_.Trace(), IsEmpty());
}

TEST_F(TokenDevices, AFailingSelectOfTheDedicatedFileAnswers0) {
  wine_tokens::KeyCheckTokenConfig failing;
  failing.selectStatus = 0x6A82;
  tokens_.Set(0, failing);
  ASSERT_NE(Plug({}), "");

  EXPECT_EQ(RunCheckKeyExist(), 0);
  EXPECT_THAT(Commands(tokens_.Trace()), ElementsAre("0:803200020000FF", "0:80320002000020", "0:00A40000000002DF01"));
}

TEST_F(TokenDevices, UnpluggingRemovesTheDeviceAndTheLibraryNoLongerFindsIt) {
  tokens_.Set(0, {});
  ASSERT_NE(Plug({}), "");
  ASSERT_EQ(plugged_.size(), 1u);
  const std::string instance = plugged_.front();
  EXPECT_EQ(RunCheckKeyExist(), 1);

  Unplug(instance);
  EXPECT_THAT(wine_tokens::HidInterfaces(instance), IsEmpty());
  EXPECT_THAT(wine_tokens::TokenDevices(), IsEmpty());
  const size_t exchanges = tokens_.Trace().size();
  EXPECT_EQ(RunCheckKeyExist(), 0);
  EXPECT_EQ(tokens_.Trace().size(), exchanges);
}

TEST_F(TokenDevices, TwoTokensAreBothListedAndEachSpeaksToItsOwn) {
  tokens_.Set(1, {});
  tokens_.Set(2, {});
  HidTokenSettings first;
  first.token = 1;
  HidTokenSettings second;
  second.token = 2;
  second.featureOnly = false;
  ASSERT_NE(Plug(first), "");
  ASSERT_NE(Plug(second), "");

  DebugLines channel;
  EXPECT_EQ(RunCheckKeyExist(), 1);
  EXPECT_THAT(Texts(channel.Stop()), IsSupersetOf({"return value=0x00000002"}));
  std::vector<std::string> commands = Commands(tokens_.Trace());
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c[0] == '1'; }), 5);
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c[0] == '2'; }), 5);
}

}  // namespace
