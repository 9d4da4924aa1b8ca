// Listing, opening and closing mass-storage interfaces of the token family.
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bot_tsp_fixture.h"
#include "support/recording_token.h"
#include "win32/setupapi.h"

namespace testing_support::bot {
namespace {

using Lines = std::vector<std::string>;

// The paths a name list holds, read up to `count` names.
std::vector<std::string> Names(const char* names, int32_t count) {
  // Each step moves past one name and its terminator. The list must really hold `count` names,
  // since nothing here stops at the end of the buffer.
  std::vector<std::string> paths;
  for (int32_t i = 0; i < count; ++i, names += std::strlen(names) + 1) paths.emplace_back(names);
  return paths;
}

class BotListingTest : public BotTspTest {
 protected:
  // Every call makes a new front end on the one shared token and keeps it in `fronts_` in plug
  // order, so a test can reach it later by index, for example to detach it.
  std::string Plug(sim::BotInterface kind, const std::string& path) {
    auto front = std::make_shared<sim::BotFrontEnd>(token_);
    fronts_.push_back(front);
    return front->Attach(kind, path);
  }
  // The default vendor is the word the provider looks for, so a test passes another one only to
  // vary the match.
  std::string Plug(sim::BotInterface kind, unsigned instance, const std::string& vendor = "tovalex") {
    return Plug(kind, sim::BotDevicePath(kind, instance, vendor));
  }

  std::shared_ptr<testing_support::RecordingToken> token_ = std::make_shared<testing_support::RecordingToken>();
  std::vector<std::shared_ptr<sim::BotFrontEnd>> fronts_;
  // Starts zeroed, so a byte that was never written reads as '\0'. Tests that must tell untouched
  // bytes from terminators fill it with 'x' first.
  char names_[kNameListScratchSize] = {};
};

TEST_F(BotListingTest, ProviderOfTypeOne) {
  EXPECT_EQ(tsp_.nDeviceType, 1);
  EXPECT_TRUE(tsp_.Init());
  EXPECT_EQ(tsp_.EnumDevice(names_, sizeof names_), 0);
  EXPECT_EQ(names_[0], '\0');
}

TEST_F(BotListingTest, ListsDisksBeforeCdRomsAndOnlyPathsWithTheVendorWord) {
  // Attached CD-ROM first: the order of the list comes from the classes.
  const std::string cdrom = Plug(sim::BotInterface::kCdRom, 1);
  Plug(sim::BotInterface::kDisk, 2, "other");
  const std::string disk = Plug(sim::BotInterface::kDisk, 1);
  // Together with the mixed-case path below, this shows that the vendor word is matched without
  // regard to case.
  const std::string upper = Plug(sim::BotInterface::kDisk, 3, "TOVALEX");
  const std::string mixed = Plug(sim::BotInterface::kCdRom, "\\\\?\\scsi#cdrom&ven_x#TovaLex-7");
  Plug(sim::BotInterface::kCdRom, "\\\\?\\scsi#cdrom&ven_tovale#x");  // the word cut short
  // The vendor word under another interface class.
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\hid#tovalex#1", std::make_shared<standin::Device>());

  // Seven interfaces are attached and four qualify: the other vendor, the shortened word and the
  // HID path drop out.
  ASSERT_EQ(tsp_.EnumDevice(names_, sizeof names_), 4);
  EXPECT_EQ(Names(names_, 4), (std::vector<std::string>{disk, upper, cdrom, mixed}));
  // Adds up the names with their terminators, which gives the offset of the first byte after the
  // list.
  size_t used = 0;
  for (const auto& name : Names(names_, 4)) used += name.size() + 1;
  EXPECT_EQ(names_[used], '\0');
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(BotListingTest, PathsOfMaxPathCharactersOrMoreAreSkipped) {
  const std::string stem = "\\\\?\\usbstor#disk&ven_tovalex#";
  // MAX_PATH is 260, so this path has 259 characters and fills 260 bytes with its terminator. The
  // next one has exactly 260 characters and is the shortest that must be skipped.
  const std::string longest = Plug(sim::BotInterface::kDisk, stem + std::string(MAX_PATH - 1 - stem.size(), 'a'));
  Plug(sim::BotInterface::kDisk, stem + std::string(MAX_PATH - stem.size(), 'b'));
  Plug(sim::BotInterface::kDisk, stem + std::string(4000, 'c'));
  const std::string cdrom = Plug(sim::BotInterface::kCdRom, 1);

  ASSERT_EQ(tsp_.EnumDevice(names_, sizeof names_), 2);
  EXPECT_EQ(longest.size(), MAX_PATH - 1u);
  EXPECT_EQ(Names(names_, 2), (std::vector<std::string>{longest, cdrom}));
}

TEST_F(BotListingTest, APathThatDoesNotFitEndsTheWalkOfItsClass) {
  const std::string disk1 = Plug(sim::BotInterface::kDisk, 1);
  Plug(sim::BotInterface::kDisk, "\\\\?\\usbstor#disk&ven_tovalex#" + std::string(100, 'l'));
  const std::string shortDisk = Plug(sim::BotInterface::kDisk, "\\\\?\\d#tovalex");
  const std::string shortCdRom = Plug(sim::BotInterface::kCdRom, "\\\\?\\c#tovalex");
  // Leaves 28 bytes after the first disk, 14 for each short path of 13 characters and its
  // terminator. The long path needs 130 and does not fit. The short disk behind it would fit, yet
  // it is not listed because the walk of the disks has ended; the CD-ROM walk starts afresh and
  // uses 14 of the 28.
  const size_t capacity = disk1.size() + 1 + shortDisk.size() + 1 + shortCdRom.size() + 1;
  std::memset(names_, 'x', sizeof names_);
  ASSERT_EQ(tsp_.EnumDevice(names_, capacity), 2);
  EXPECT_EQ(Names(names_, 2), (std::vector<std::string>{disk1, shortCdRom}));
  const size_t used = disk1.size() + 1 + shortCdRom.size() + 1;
  // The 'x' bytes must survive straight after the last name, both in the unused rest of the
  // capacity and beyond it.
  EXPECT_EQ(std::string(names_ + used, 200), std::string(200, 'x'));
}

struct FaultCase {
  const char* name;
  standin::SetupApiFaults faults;
  std::vector<int> listed;  // of disk 1, disk 2 and the CD-ROM
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Lets each table entry switch on one fault inline and leave the others at their defaults. A
// lambda without captures converts to the plain function pointer taken here.
standin::SetupApiFaults Faults(void (*set)(standin::SetupApiFaults&)) {
  standin::SetupApiFaults faults;
  set(faults);
  return faults;
}

class BotListingFaultTest : public BotListingTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BotListingFaultTest, AFailureEndsTheWalkOfEachClass) {
  const std::string disk1 = Plug(sim::BotInterface::kDisk, 1);
  const std::string disk2 = Plug(sim::BotInterface::kDisk, 2);
  const std::string cdrom = Plug(sim::BotInterface::kCdRom, 1);
  // Set only after the devices are attached, so the faults meet a bus that has something to list.
  standin::SetSetupApiFaults(GetParam().faults);
  const std::string all[] = {disk1, disk2, cdrom};
  std::vector<std::string> expected;
  // The numbers in `listed` index `all`, so {0, 2} means the first disk and the CD-ROM.
  for (int i : GetParam().listed) expected.push_back(all[i]);
  const int32_t count = tsp_.EnumDevice(names_, sizeof names_);
  ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(Names(names_, count), expected);
  EXPECT_TRUE(log_.Lines().empty());
}

// The failing index counts within each class. At index 1 the first disk is already listed and the
// only CD-ROM sits at index 0, giving {0, 2}; at index 0 both classes fail at once and nothing is
// listed.
INSTANTIATE_TEST_SUITE_P(
    SetupApi, BotListingFaultTest,
    ::testing::Values(FaultCase{"NoSet", Faults([](auto& f) { f.getClassDevsFails = true; }), {}},
                      FaultCase{"SetNotDestroyed", Faults([](auto& f) { f.destroyFails = true; }), {}},
                      FaultCase{"EnumFailsAtTheSecond", Faults([](auto& f) { f.enumFailsAtIndex = 1; }), {0, 2}},
                      FaultCase{"DetailFailsAtTheSecond", Faults([](auto& f) { f.detailFailsAtIndex = 1; }), {0, 2}},
                      FaultCase{"DetailFailsAtTheFirst", Faults([](auto& f) { f.detailFailsAtIndex = 0; }), {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(BotListingTest, OpensAListedPathAndLogsAFailedOpen) {
  const std::string disk = Plug(sim::BotInterface::kDisk, 1);
  void* device = tsp_.OpenDevice(disk.c_str());
  ASSERT_NE(device, nullptr);
  EXPECT_NE(static_cast<TBotDevice*>(device)->hFile, nullptr);
  EXPECT_TRUE(log_.Lines().empty());
  tsp_.CloseDevice(device);

  // Takes the device away while its path stays known, so the same open that worked above now
  // fails. The log was empty until here, so the single line expected below comes from this
  // failure.
  fronts_[0]->Detach();
  EXPECT_EQ(tsp_.OpenDevice(disk.c_str()), nullptr);
  EXPECT_EQ(log_.Lines(), (Lines{testing_support::LogLine(2, "CreateFile ==INVALID_HANDLE_VALUE")}));
}

}  // namespace
}  // namespace testing_support::bot
