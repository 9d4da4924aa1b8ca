#include <cstring>
#include <ostream>
#include <string>

#include "hid_tsp_fixture.h"
#include "standin/device_bus.h"
#include "win32/setupapi.h"

namespace testing_support::hid {
namespace {

// A walk that reaches the end of the bus logs ERROR_NO_MORE_ITEMS (0x103), so this line tells a
// complete walk from one cut short.
const Texts kEndOfList = {"* SetupDiEnumDeviceInterfaces dwReturn=0x103"};

// The XOR flips one bit in each byte of the vendor id, so the result differs from the family's id
// whatever that id is.
sim::HidConfig Foreign() {
  sim::HidConfig config;
  config.vendorId = static_cast<uint16_t>(velmora::provisioned::kTokenVendorId ^ 0x0101);
  return config;
}

Texts Concat(std::initializer_list<Texts> parts) {
  Texts all;
  for (const Texts& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(HidTspTest, ListsNothingWithoutADeviceOfTheFamily) {
  EXPECT_EQ(tsp_.nDeviceType, 2);
  EXPECT_TRUE(tsp_.Init());
  Plug(Foreign());
  // This entry has a HID front end for the fixture's token but is attached under the disk
  // interface class, and the listing must still come back empty.
  standin::AttachDevice(GUID_DEVINTERFACE_DISK, "\\\\?\\disk#1", std::make_shared<sim::HidFrontEnd>(token_));
  char names[64];
  // The fill shows that an empty listing writes nothing at all, not even a terminating null.
  std::memset(names, 'x', sizeof names);
  EXPECT_EQ(tsp_.EnumDevice(names, sizeof names), 0);
  EXPECT_EQ(std::string(names, sizeof names), std::string(sizeof names, 'x'));
  EXPECT_EQ(TextsOf(log_), Concat({{"[THidTSP::EnumDevice"}, kEndOfList,
                                   {"return value=0x00000000", "THidTSP::EnumDevice]"}}));
}

TEST_F(HidTspTest, ListsTheFamilysDevicesInBusOrderAndSkipsTheRest) {
  Plug(sim::InputOutputReports(65), 1);
  Plug(Foreign(), 2);
  // Listed as HID but answering no HID call.
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\hid#plain#3", std::make_shared<standin::Device>());
  // The upper and lower case letters check that the path is returned exactly as the bus gave it,
  // even though it is recognised as one of the family's.
  const std::string mixedCase = "\\\\?\\HID#VID_Token&Pid_0002#4#{4D1E55B2-F16F-11CF-88CB-001111000030}";
  standin::AttachDevice(GUID_DEVINTERFACE_HID, mixedCase,
                        std::make_shared<sim::HidFrontEnd>(token_, sim::FeatureReportsOnly(65)));

  char names[kNameListScratchSize] = {};
  ASSERT_EQ(tsp_.EnumDevice(names, sizeof names), 2);
  // Each name is followed by its own null. Adding the character '\0' appends a real byte, where
  // the literal "\0" would append nothing.
  const std::string expected = paths_[0] + '\0' + mixedCase + '\0';
  EXPECT_EQ(std::string(names, expected.size()), expected);
  EXPECT_EQ(names[expected.size()], '\0');
  EXPECT_EQ(TextsOf(log_), Concat({{"[THidTSP::EnumDevice"}, kEndOfList,
                                   {"return value=0x00000002", "THidTSP::EnumDevice]"}}));
}

// A name needs its length plus one byte. After the first name, exactly paths_[1].size() bytes are
// left, so the second lacks room only for its null.
TEST_F(HidTspTest, StopsListingWhenTheNextPathDoesNotFit) {
  Plug(sim::InputOutputReports(65), 1);
  Plug(sim::InputOutputReports(65), 2);
  const size_t capacity = paths_[0].size() + 1 + paths_[1].size();  // one byte short of both
  // The 16 extra bytes lie beyond the stated capacity and must keep their fill like the unused
  // part of the area.
  std::string names(capacity + 16, 'x');
  EXPECT_EQ(tsp_.EnumDevice(names.data(), capacity), 1);
  EXPECT_EQ(names.substr(0, paths_[0].size() + 1), paths_[0] + '\0');
  EXPECT_EQ(names.substr(paths_[0].size() + 1), std::string(names.size() - paths_[0].size() - 1, 'x'));
  // The index is zero-based, so 0x1 is the second device. The walk stops there, which is why no
  // 0x103 line appears.
  EXPECT_EQ(TextsOf(log_), (Texts{"[THidTSP::EnumDevice", "* names area full at index=0x1",
                                  "return value=0x00000001", "THidTSP::EnumDevice]"}));
  EXPECT_EQ(tsp_.EnumDevice(nullptr, 0), 0);
}

// The count returned and the paths written are separate because they can differ: when the device
// set cannot be destroyed, both paths are in the area but the result is 0.
struct WalkCase {
  const char* name;
  standin::SetupApiFaults faults;
  int32_t count;
  size_t pathsWritten;
  Texts lines;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// Starts from default faults and lets a captureless lambda change just the fields a case needs, so
// a table row can be written as one expression.
standin::SetupApiFaults Faults(void (*set)(standin::SetupApiFaults&)) {
  standin::SetupApiFaults faults;
  set(faults);
  return faults;
}

// The log shows how far each call got. The first two cases return 0 without the closing lines; the
// last two keep the one device already listed and close normally. A failed interface query logs
// its error (ERROR_GEN_FAILURE is 0x1f), a failed detail query logs none.
const WalkCase kWalkCases[] = {
    {"NoDeviceSet", Faults([](auto& f) { f.getClassDevsFails = true; }), 0, 0, {"[THidTSP::EnumDevice"}},
    {"SetCannotBeDestroyed", Faults([](auto& f) { f.destroyFails = true; }), 0, 2,
     Concat({{"[THidTSP::EnumDevice"}, kEndOfList})},
    {"InterfaceQueryFails",
     Faults([](auto& f) {
       f.enumFailsAtIndex = 1;
       f.enumError = ERROR_GEN_FAILURE;
     }),
     1, 1,
     {"[THidTSP::EnumDevice", "* SetupDiEnumDeviceInterfaces dwReturn=0x1f", "return value=0x00000001",
      "THidTSP::EnumDevice]"}},
    {"DetailQueryFails", Faults([](auto& f) { f.detailFailsAtIndex = 1; }), 1, 1,
     {"[THidTSP::EnumDevice", "return value=0x00000001", "THidTSP::EnumDevice]"}},
};

class HidTspWalkTest : public HidTspTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(HidTspWalkTest, EndsTheWalkAsTheSystemAnswers) {
  const WalkCase& c = GetParam();
  Plug(sim::InputOutputReports(65), 1);
  Plug(sim::InputOutputReports(65), 2);
  standin::SetSetupApiFaults(c.faults);
  char names[512] = {};
  EXPECT_EQ(tsp_.EnumDevice(names, sizeof names), c.count);
  std::string written;
  for (size_t i = 0; i < c.pathsWritten; ++i) written += paths_[i] + '\0';
  // Compares one byte more than the expected names. The area started zeroed, so a further path
  // would show here, also when no path is expected.
  EXPECT_EQ(std::string(names, written.size() + 1), written + '\0');
  EXPECT_EQ(TextsOf(log_), c.lines);
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Faults, HidTspWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return info.param.name; });

struct ModeCase {
  const char* name;
  uint16_t input, output, feature;
  int32_t mode;
  uint16_t reportLength;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// An input report decides the mode and the length even beside a feature report: 64 and 9 give
// input/output mode with length 64. Lengths 4 and 1024 are the ends of the accepted range.
const ModeCase kModeCases[] = {
    {"InputAndOutputReports", 65, 65, 0, kHidInputOutputReports, 65},
    {"FeatureReportsOnly", 0, 0, 33, kHidFeatureReports, 33},
    {"InputReportsWinOverFeatureReports", 64, 0, 9, kHidInputOutputReports, 64},
    {"LargestReport", 1024, 1024, 0, kHidInputOutputReports, 1024},
    {"ShortestReport", 0, 0, 4, kHidFeatureReports, 4},
};

class HidTspModeTest : public HidTspTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(HidTspModeTest, ChoosesTheTransferModeFromTheCapabilities) {
  const ModeCase& c = GetParam();
  sim::HidConfig config;
  config.inputReportLength = c.input;
  config.outputReportLength = c.output;
  config.featureReportLength = c.feature;
  Plug(config);
  auto* device = static_cast<THidDevice*>(tsp_.OpenDevice(paths_[0].c_str()));
  ASSERT_NE(device, nullptr);
  EXPECT_NE(device->hFile, nullptr);
  EXPECT_EQ(device->nReportMode, c.mode);
  EXPECT_EQ(device->wReportLength, c.reportLength);
  tsp_.CloseDevice(device);
  EXPECT_EQ(TextsOf(log_), (Texts{"[THidTSP::OpenDevice", "THidTSP::OpenDevice]", "[THidTSP::CloseDevice",
                                  "THidTSP::CloseDevice]"}));
}

INSTANTIATE_TEST_SUITE_P(Capabilities, HidTspModeTest, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return info.param.name; });

struct RefusalCase {
  const char* name;
  uint16_t input, feature;
  std::string line;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The lengths lie just outside the accepted range: 1025 (0x401) is one above 1024, and 3 is one
// below 4. With neither report, the length is 0 and is refused the same way.
const RefusalCase kRefusalCases[] = {
    {"ReportAboveTheAreas", 1025, 0, "wReportLength=0x401 out of range"},
    {"ReportTooShortForAFrame", 0, 3, "wReportLength=0x3 out of range"},
    {"NoReportAtAll", 0, 0, "wReportLength=0x0 out of range"},
};

class HidTspRefusalTest : public HidTspTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HidTspRefusalTest, RefusesReportLengthsItCannotCarry) {
  const RefusalCase& c = GetParam();
  sim::HidConfig config;
  config.inputReportLength = c.input;
  config.featureReportLength = c.feature;
  Plug(config);
  EXPECT_EQ(tsp_.OpenDevice(paths_[0].c_str()), nullptr);
  // A refused open logs the reason and leaves out the closing bracket line that a successful open
  // writes.
  EXPECT_EQ(TextsOf(log_), (Texts{"[THidTSP::OpenDevice", c.line}));
}

INSTANTIATE_TEST_SUITE_P(Capabilities, HidTspRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return info.param.name; });

// The two failures come at different steps: the first path cannot be opened at all, while the
// second opens but answers no capability query. The log collects both calls in order.
TEST_F(HidTspTest, OpenFailsForMissingPathsAndDevicesWithoutCapabilities) {
  EXPECT_EQ(tsp_.OpenDevice("\\\\?\\hid#missing"), nullptr);
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\hid#plain", std::make_shared<standin::Device>());
  EXPECT_EQ(tsp_.OpenDevice("\\\\?\\hid#plain"), nullptr);
  EXPECT_EQ(TextsOf(log_), (Texts{"[THidTSP::OpenDevice", "CreateFile==false", "[THidTSP::OpenDevice",
                                  "GetHidCap(hHandle,hidp_cap)=false"}));
}

}  // namespace
}  // namespace testing_support::hid
