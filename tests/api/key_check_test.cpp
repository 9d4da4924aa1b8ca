// The key presence check end to end: simulated tokens on the stand-in's
// device bus, reached through the device manager's own providers.
#include "api/Velmora/key_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/Velmora/result_codes.h"
#include "middleware/DTM/dtm.h"
#include "sim/transport/bot_front_end.h"
#include "sim/transport/hid_front_end.h"
#include "sim/card/sim_token.h"
#include "standin/clock.h"
#include "standin/debug_output.h"
#include "support/kernel_objects.h"
#include "velmora/velmora.h"

namespace {

using Texts = std::vector<std::string>;

// The lines with "[pid-tid] ", the indentation and the line feed taken off.
Texts TextsOf(const standin::DebugCapture& capture) {
  // One pass per captured line; the result is a copy, so lines logged later do not show up in it.
  Texts texts;
  for (const std::string& line : capture.Lines()) {
    std::string text = line.substr(line.find("] ") + 2);
    // A line of nothing but spaces gives npos here, which erases it whole; the emptiness test in
    // the next step then keeps back() off an empty string.
    text.erase(0, text.find_first_not_of(' '));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Empty texts are kept too, so an index into the result is also an index into Lines(). The
    // failing-command test uses this to get back to the raw line.
    texts.push_back(text);
  }
  return texts;
}

// Compares whole lines, so a longer line that merely includes the text does not count.
bool Contains(const Texts& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Room for the record read: 76 bytes, the status word and the frame header.
constexpr uint16_t kReportLength = 129;

// Its own mutex names, apart from other test processes that examine the same
// paths; every device lock is gone again at the end.
class KeyCheckTest : public testing_support::KernelObjectTest {
 protected:
  // Members are destroyed after TearDown, so the front ends in fronts_ and storage_ still exist
  // while their devices are detached.
  void TearDown() override {
    standin::DetachAllDevices();
    KernelObjectTest::TearDown();
  }

  // Plugs in a HID token and returns it; the instance numbers its path.
  std::shared_ptr<sim::SimToken> Plug(sim::SimTokenConfig config, sim::HidConfig hid = sim::InputOutputReports(kReportLength)) {
    auto token = std::make_shared<sim::SimToken>(std::move(config));
    auto front = std::make_shared<sim::HidFrontEnd>(token, hid);
    // The size is taken before the push, so the first token gets instance 1 and its path lands in
    // paths_[0]. Tests name the devices they expect by this plugging index.
    paths_.push_back(front->Attach(static_cast<unsigned>(paths_.size() + 1)));
    fronts_.push_back(front);
    return token;
  }
  // Plugs in a mass-storage token as a disk or a CD-ROM.
  std::shared_ptr<sim::SimToken> PlugStorage(sim::SimTokenConfig config, sim::BotInterface kind) {
    auto token = std::make_shared<sim::SimToken>(std::move(config));
    auto front = std::make_shared<sim::BotFrontEnd>(token);
    // Storage instances count apart from the HID ones: the first disk is instance 1 even when HID
    // tokens are already plugged in.
    storagePaths_.push_back(front->Attach(kind, static_cast<unsigned>(storagePaths_.size() + 1)));
    storage_.push_back(front);
    return token;
  }
  std::shared_ptr<sim::SimToken> PlugNamed(const std::string& name) {
    sim::SimTokenConfig config;
    config.name = name;
    return Plug(config);
  }

  uint32_t EnumKeys(std::vector<std::string>& matches) {
    // The zero fill ends the walk below. Names lie one after another, each with its own zero, and
    // the first untouched byte reads as an empty name; without a match the walk stops at once.
    char names[kMatchListSize] = {};
    uint32_t count = 0;
    const uint32_t result = DBM_EnumKeys(names, sizeof names, &count);
    for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1) matches.emplace_back(name);
    // Holds while all matches fit into names, because count also includes matches that found no
    // room.
    EXPECT_EQ(matches.size(), count);
    return result;
  }

  standin::VirtualClock clock_;
  standin::DebugCapture log_;
  // Paths as attached, without the two digits that the device lists append for the type: "02" for
  // HID and "01" for mass storage.
  std::vector<std::string> paths_;
  std::vector<std::shared_ptr<sim::HidFrontEnd>> fronts_;
  std::vector<std::string> storagePaths_;
  std::vector<std::shared_ptr<sim::BotFrontEnd>> storage_;
};

// An empty bus is a successful enumeration with zero matches, not an error, and the check reports
// it as 0.
TEST_F(KeyCheckTest, NoDeviceMeansNoKey) {
  std::vector<std::string> matches;
  EXPECT_EQ(EnumKeys(matches), RT_OK);
  EXPECT_TRUE(matches.empty());
  EXPECT_EQ(CheckKeyExist(), 0);
}

struct NameCase {
  std::string name;
  bool matches;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class StoredNameTest : public KeyCheckTest, public ::testing::WithParamInterface<NameCase> {};

// The direction matters: the stored name must lie within the CSP name. "2G" therefore matches,
// while "KDXCSP_52_73_2G_X", which contains the whole CSP name, does not.
TEST_P(StoredNameTest, MatchesWhenTheUpperCasedNameOccursInTheCspName) {
  PlugNamed(GetParam().name);
  EXPECT_EQ(CheckKeyExist(), GetParam().matches ? 1 : 0);
  // The log shows the name as stored, before upper-casing, and cut at its first zero: "kdxcsp"
  // stays in lower case and "73\0XYZ" appears as "73". Without a zero, find gives npos and the
  // whole name is used.
  const std::string filterLine = "g_szFilter:KDXCSP_52_73_2G,szInfo:" + GetParam().name.substr(0, GetParam().name.find('\0'));
  EXPECT_TRUE(Contains(TextsOf(log_), filterLine)) << filterLine;
}

// The explicit lengths 4 and 6 keep the embedded zeros; built from the bare literal, the second
// such name would be just "73" and would not test the cut. The last case ends in 0xE7, which is
// 'g' (0x67) with the top bit set, and must not pass for a G.
const NameCase kNameCases[] = {
    {"KDXCSP_52_73_2G", true},
    {"kdxcsp_52_73_2g", true},
    {"kdxcsp", true},
    {"CSP_52", true},
    {"2G", true},
    {std::string("\0KDX", 4), true},  // empty once the zero ends it
    {std::string("73\0XYZ", 6), true},
    {"KDX-CSP", false},
    {"KDXCSP_52_73_2G_X", false},
    {"KDXCSP_52_73_2GX", false},  // 16 characters
    {"kdxcsp_52_73_2\xe7", false},
};

// Cases go by their index, since gtest does not accept characters such as '-' or a zero byte in
// test names.
INSTANTIATE_TEST_SUITE_P(Names, StoredNameTest, ::testing::ValuesIn(kNameCases));

// "FOREIGN" does not occur in the CSP name, so a result of 1 can come from the length byte alone.
// The missing g_szFilter line shows that the comparison was skipped.
TEST_F(KeyCheckTest, LengthBytes0And0xFFMatchWithoutComparing) {
  for (uint8_t lengthByte : {0x00, 0xFF}) {
    // Unplugs the token of the previous pass; left on the bus, it could supply the match and hide
    // a failure for 0xFF.
    standin::DetachAllDevices();
    log_.Clear();
    sim::SimTokenConfig config;
    config.name = "FOREIGN";
    config.nameLength = lengthByte;
    Plug(config);
    EXPECT_EQ(CheckKeyExist(), 1) << int{lengthByte};
    for (const std::string& text : TextsOf(log_)) EXPECT_EQ(text.find("g_szFilter"), std::string::npos) << text;
  }
}

TEST_F(KeyCheckTest, ALengthByteBeyondTheRecordEndsTheNameWithTheDataRead) {
  sim::SimTokenConfig config;
  config.name = std::string(71, 'K');  // fills the record from byte 5 to byte 75
  // Taken at its word, 200 would carry the name from byte 5 to byte 204. The log line below
  // expects 71 characters, which is where the 76-byte record ends.
  config.nameLength = 200;
  Plug(config);
  EXPECT_EQ(CheckKeyExist(), 0);
  EXPECT_TRUE(Contains(TextsOf(log_), "g_szFilter:KDXCSP_52_73_2G,szInfo:" + std::string(71, 'K')));
}

// The match sits between two foreign tokens, so a check that let the first or the last device
// decide would fail here.
TEST_F(KeyCheckTest, OneMatchingTokenAmongForeignOnesIsAKey) {
  PlugNamed("OTHER");
  PlugNamed("KDXCSP_52_73_2G");
  PlugNamed("ANOTHER_CSP_9");
  EXPECT_EQ(CheckKeyExist(), 1);
}

// The list holds device names, not stored names, and the foreign token in the middle leaves no
// gap: entry 1 is the third token plugged in.
TEST_F(KeyCheckTest, MatchListHoldsTheMatchingNamesInListOrder) {
  PlugNamed("kdxcsp");
  PlugNamed("FOREIGN");
  PlugNamed("2G");
  std::vector<std::string> matches;
  ASSERT_EQ(EnumKeys(matches), RT_OK);
  EXPECT_EQ(matches, (std::vector<std::string>{paths_[0] + "02", paths_[2] + "02"}));
}

TEST_F(KeyCheckTest, EachDeviceGetsTheOpensCommandThenTheTwoSelectsAndTheRead) {
  auto token = PlugNamed("KDXCSP_52_73_2G");
  EXPECT_EQ(CheckKeyExist(), 1);
  // Lengths are in the extended form of ISO 7816: 00 0002 in a select announces two bytes such as
  // DF01, and 00 004C in the read asks for 76 bytes, the whole record.
  EXPECT_EQ(token->ReceivedCommands(),
            (Texts{"803200020000FF", "00A40000000002DF01", "00A400000000020001", "00B0000000004C"}));
}

// The command may be just the beginning of the one that fails, as "00B0" is for the read. The
// received list includes the failing command itself.
struct FailingCommand {
  const char* command;
  uint16_t statusWord;
  Texts received;  // by the failing token
};

void PrintTo(const FailingCommand& c, std::ostream* os) { *os << c.command; }

class FailingCommandTest : public KeyCheckTest, public ::testing::WithParamInterface<FailingCommand> {};

// The failing token is plugged in first, so the second can be found only if the enumeration goes
// on after the error and still returns RT_OK.
TEST_P(FailingCommandTest, CountsAsNoMatchAndEndsAndClosesBeforeTheNextDevice) {
  sim::SimTokenConfig failingConfig;
  failingConfig.faults = {{GetParam().command, GetParam().statusWord, std::nullopt}};
  auto failing = Plug(failingConfig);
  auto next = PlugNamed("KDXCSP_52_73_2G");
  std::vector<std::string> matches;
  ASSERT_EQ(EnumKeys(matches), RT_OK);
  EXPECT_EQ(matches, Texts{paths_[1] + "02"});
  EXPECT_EQ(failing->ReceivedCommands(), GetParam().received);

  const Texts texts = TextsOf(log_);
  // rfind with position 0 looks at the start of the text alone, which makes it a prefix test.
  const auto isError = [](const std::string& text) { return text.rfind("DBM Error", 0) == 0; };
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), isError), 1);
  const auto error = std::find_if(texts.begin(), texts.end(), isError);
  ASSERT_NE(error, texts.end());
  // A card status becomes a result code by setting the top bit: 0x6A82 turns into 0x80006A82,
  // which has a text of its own.
  const uint32_t code = 0x80000000u | GetParam().statusWord;
  EXPECT_EQ(error->rfind("DBM Error:api/Velmora/dbm,", 0), 0u) << *error;
  EXPECT_NE(error->find(",ret=0x" + (std::stringstream() << std::uppercase << std::hex << code).str() + "," +
                        DBM_GetErrorText(code)),
            std::string::npos)
      << *error;
  // Level 0: no indentation after "[pid-tid] ".
  EXPECT_NE(log_.Lines()[static_cast<size_t>(error - texts.begin())].find("] DBM Error:"), std::string::npos);
  // The failing device's transaction ends and the device is closed before
  // the next device is opened.
  ASSERT_LT(error + 1, texts.end());
  EXPECT_EQ(*(error + 1), "EndTransaction In");
  // Both searches start at the error, so the failing device's own opening, logged earlier, is not
  // taken for the next one. If the close is missing, closed is end() and the comparison fails.
  const auto closed = std::find(error, texts.end(), "[THidTSP::CloseDevice");
  const auto nextOpened = std::find(error, texts.end(), "[THidTSP::OpenDevice");
  EXPECT_LT(closed, nextOpened);
}

// Each list ends with the command that fails: nothing more is sent to a token after its first
// error.
INSTANTIATE_TEST_SUITE_P(
    Commands, FailingCommandTest,
    ::testing::Values(FailingCommand{"00A40000000002DF01", 0x6A82, {"803200020000FF", "00A40000000002DF01"}},
                      FailingCommand{"00A400000000020001", 0x6A82,
                                     {"803200020000FF", "00A40000000002DF01", "00A400000000020001"}},
                      FailingCommand{"00B0", 0x6982,
                                     {"803200020000FF", "00A40000000002DF01", "00A400000000020001",
                                      "00B0000000004C"}}));

// The same protected token is reached once through input and output reports and once through
// feature reports, so the key agreement has to work over both.
TEST_F(KeyCheckTest, ProtectedTokensMatchOnlyWhenBothSidesHoldTheSessionKey) {
  sim::SimTokenConfig config;
  config.lineProtection = true;
  config.keyInput = {0xA5, 0x01, 0x7E, 0x42};
  auto io = Plug(config);
  auto feature = Plug(config, sim::FeatureReportsOnly(kReportLength));
  std::vector<std::string> matches;
  ASSERT_EQ(EnumKeys(matches), RT_OK);
  EXPECT_EQ(matches.size(), 2u);
  const Texts texts = TextsOf(log_);
  // A wrong session key would garble the record, so the readable name, logged once for each token,
  // shows that deciphering worked.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "g_szFilter:KDXCSP_52_73_2G,szInfo:KDXCSP_52_73_2G"), 2);
  for (const auto& token : {io, feature}) {
    const auto trace = token->Trace();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_FALSE(trace[0].enciphered);  // the information command travels in the clear
    for (size_t i = 1; i < trace.size(); ++i) EXPECT_TRUE(trace[i].enciphered);
    EXPECT_NE(trace[1].command, trace[1].clearCommand);  // the selects carry an enciphered body
    EXPECT_NE(trace[2].command, trace[2].clearCommand);
    // The record travels enciphered, and the library read the name from it.
    const auto record = sim::MakeIdentificationRecord("KDXCSP_52_73_2G", std::nullopt, 76);
    // 76 bytes of record and 2 of status word. The size must be certain before the comparison
    // below reads the reply up to the record's length.
    ASSERT_EQ(trace[3].reply.size(), 78u);
    EXPECT_FALSE(std::equal(record.begin(), record.end(), trace[3].reply.begin()));
  }
}

// The disk is plugged in last yet listed first, so the order comes from the enumeration and not
// from the time of plugging.
TEST_F(KeyCheckTest, DeviceNamesListMassStorageFirstThenHidWithTheirTypes) {
  PlugNamed("one");
  PlugNamed("two");
  PlugStorage({}, sim::BotInterface::kDisk);
  std::vector<char> list(kDeviceListSize, '\0');
  const int32_t count = DTM_EnumDevices(list.data(), list.size());
  ASSERT_EQ(count, 3);
  Texts names;
  for (const char* name = list.data(); *name != '\0'; name += std::strlen(name) + 1) names.emplace_back(name);
  EXPECT_EQ(names, (Texts{storagePaths_[0] + "01", paths_[0] + "02", paths_[1] + "02"}));
}

// No name is set, so both tokens carry the default one, which equals the CSP name. Disk and CD-ROM
// share the type "01".
TEST_F(KeyCheckTest, ProtectedMassStorageTokensMatchAsDiskAndAsCdRom) {
  sim::SimTokenConfig config;
  config.lineProtection = true;
  auto disk = PlugStorage(config, sim::BotInterface::kDisk);
  auto cdrom = PlugStorage(config, sim::BotInterface::kCdRom);
  std::vector<std::string> matches;
  ASSERT_EQ(EnumKeys(matches), RT_OK);
  EXPECT_EQ(matches, (Texts{storagePaths_[0] + "01", storagePaths_[1] + "01"}));
  for (const auto& token : {disk, cdrom}) {
    const auto trace = token->Trace();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_TRUE(trace[3].enciphered);
  }
}

TEST_F(KeyCheckTest, MatchesBeyondTheCallersAreaAreCountedNotWritten) {
  PlugNamed("KDXCSP_52_73_2G");
  PlugNamed("KDXCSP_52_73_2G");
  // The path, two type digits and the closing zero: a path of 20 characters gives 23.
  const size_t firstName = paths_[0].size() + 3;
  std::vector<char> area(firstName + 64, 'x');
  uint32_t count = 0;
  // One byte more than the first name needs, too little for the second. That spare byte must stay
  // 'x' as well: no zero is written to end the list, so callers that walk it have to clear their
  // area first, as EnumKeys does.
  ASSERT_EQ(DBM_EnumKeys(area.data(), firstName + 1, &count), RT_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::string(area.data()), paths_[0] + "02");
  EXPECT_TRUE(std::all_of(area.begin() + static_cast<std::ptrdiff_t>(firstName), area.end(),
                          [](char c) { return c == 'x'; }));
}

// Each pointer is null in turn while the other is valid. The 7 in count must survive, which shows
// that a refused call does not reset it.
TEST_F(KeyCheckTest, NullAreasAreRefusedWithTheirLine) {
  uint32_t count = 7;
  char names[8];
  EXPECT_EQ(DBM_EnumKeys(nullptr, 0, &count), RT_INVALID_PARAMETER);
  EXPECT_EQ(DBM_EnumKeys(names, sizeof names, nullptr), RT_INVALID_PARAMETER);
  EXPECT_EQ(count, 7u);
  // Both refusals log the same position, 610, so the two pointers share one error exit.
  const std::string line = std::string("DBM Error:api/Velmora/dbm,610,ret=0x80000002,") +
                           DBM_GetErrorText(RT_INVALID_PARAMETER);
  EXPECT_EQ(TextsOf(log_), (Texts{line, line}));
  for (const std::string& raw : log_.Lines()) EXPECT_NE(raw.find("] DBM Error:"), std::string::npos) << "level 0";
}

}  // namespace
