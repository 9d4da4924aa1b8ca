// The device manager over providers of the test's own: the provider table
// and its walks, device names, and what opening and closing do.
#include "middleware/DTM/device_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "middleware/DTM/tsp_base.h"
#include "middleware/DTM/device_mutex.h"
#include "middleware/DTM/mutex_namespace.h"
#include "middleware/DTM/transaction.h"
#include "middleware/DTM/providers/bot_tsp.h"
#include "middleware/DTM/providers/hid_tsp.h"
#include "middleware/DTM/providers/plugin_tsp.h"
#include "sim/card/sim_token.h"
#include "standin/clock.h"
#include "standin/debug_output.h"
#include "standin/executable_path.h"
#include "standin/named_mutex.h"
#include "standin/system.h"
#include "support/kernel_objects.h"
#include "support/log_lines.h"
#include "support/sim_token_provider.h"
#include "support/temp_folder.h"
#include "win32/kernel32.h"

namespace {

struct TokenHolder {
  explicit TokenHolder(sim::SimTokenConfig config) : token(std::move(config)) {}
  sim::SimToken token;
};

// Lists fixed paths and opens each of them onto one simulated token.
class FakeProvider : private TokenHolder, public testing_support::SimTokenProvider {
 public:
  FakeProvider(int32_t type, std::vector<std::string> paths, sim::SimTokenConfig config = {})
      : TokenHolder(std::move(config)), SimTokenProvider(token), paths_(std::move(paths)) {
    nDeviceType = type;
  }
  int32_t EnumDevice(char* names, size_t capacity) override {
    size_t position = 0;
    for (const std::string& path : paths_) {
      if (position + path.size() + 1 > capacity) break;
      std::memcpy(names + position, path.c_str(), path.size() + 1);
      position += path.size() + 1;
    }
    return count_.value_or(static_cast<int32_t>(paths_.size()));
  }
  void* OpenDevice(const char* path) override {
    opened.emplace_back(path);
    return openFails ? nullptr : &token;
  }
  void CloseDevice(void* handle) override {
    EXPECT_EQ(handle, &token);
    ++closed;
  }

  void ReportCount(int32_t count) { count_ = count; }
  sim::SimToken& Token() { return token; }

  std::vector<std::string> opened;
  int closed = 0;
  bool openFails = false;

 private:
  std::vector<std::string> paths_;
  std::optional<int32_t> count_;
};

// The names of a list of count NUL-terminated names.
std::vector<std::string> NamesOf(const char* list, int32_t count) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i) {
    names.emplace_back(list);
    list += names.back().size() + 1;
  }
  return names;
}

// Its own mutex names, apart from other test processes that open the same
// paths; every device lock is gone again at the end.
class DeviceManagerTest : public testing_support::KernelObjectTest {
 protected:
  // Puts a provider in a slot; the manager's own providers stay owned by it.
  void Put(int slot, FakeProvider& provider) { manager_.apTSP[slot] = &provider; }
  void TearDown() override {
    // The table must not hand the fakes to the manager's destructor.
    manager_.apTSP[0] = manager_.pBotTSP.get();
    manager_.apTSP[1] = manager_.pHidTSP.get();
    std::fill(std::begin(manager_.apTSP) + 2, std::end(manager_.apTSP), nullptr);
    manager_.apTSP[3] = manager_.pPluginTSP.get();
    standin::RefuseMutexCreation(ERROR_SUCCESS);
    standin::SetCreateMutexHook({});
    standin::ResetSystem();
    KernelObjectTest::TearDown();
  }

  standin::VirtualClock clock_;
  TDeviceManager manager_;
};

TEST_F(DeviceManagerTest, TableHoldsMassStorageHidEmptySlotThenPlugins) {
  EXPECT_EQ(manager_.apTSP[0], manager_.pBotTSP.get());
  EXPECT_EQ(manager_.apTSP[1], manager_.pHidTSP.get());
  EXPECT_EQ(manager_.apTSP[2], nullptr);
  EXPECT_EQ(manager_.apTSP[3], manager_.pPluginTSP.get());
  EXPECT_TRUE(std::all_of(std::begin(manager_.apTSP) + 4, std::end(manager_.apTSP),
                          [](TBaseTSP* slot) { return slot == nullptr; }));
  EXPECT_EQ(manager_.apTSP[0]->nDeviceType, 1);
  EXPECT_EQ(manager_.apTSP[1]->nDeviceType, 2);
  EXPECT_EQ(manager_.apTSP[3]->nDeviceType, 128);
}

TEST_F(DeviceManagerTest, ListsNamesWithTypeSuffixesInTableOrderUpToTheEmptySlot) {
  FakeProvider storage(1, {"\\\\?\\disk#a"}), hid(2, {"hid-1", "hid-2"}), beyond(7, {"never"});
  Put(0, storage);
  Put(1, hid);
  Put(3, beyond);
  char names[256];
  std::memset(names, 'x', sizeof names);
  const int32_t count = manager_.EnumAllDevices(names, sizeof names);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(NamesOf(names, count), (std::vector<std::string>{"\\\\?\\disk#a01", "hid-102", "hid-202"}));
  EXPECT_EQ(names[std::strlen("\\\\?\\disk#a01hid-102hid-202") + 3], 'x');  // nothing after the last name
}

TEST_F(DeviceManagerTest, NoDevicesLeaveTheAreaUntouched) {
  FakeProvider storage(1, {}), hid(2, {});
  storage.ReportCount(-1);
  Put(0, storage);
  Put(1, hid);
  char names[16];
  std::memset(names, 'x', sizeof names);
  EXPECT_EQ(manager_.EnumAllDevices(names, sizeof names), 0);
  EXPECT_TRUE(std::all_of(std::begin(names), std::end(names), [](char c) { return c == 'x'; }));
}

TEST_F(DeviceManagerTest, NamesThatDoNotFitTheAreaAreLeftOutAndNotCounted) {
  FakeProvider storage(1, {"aaaaaaaaa", "bb", "ccccccccc"});
  Put(0, storage);
  Put(1, storage);
  manager_.apTSP[2] = nullptr;
  std::vector<char> area(40, 'x');
  const int32_t count = manager_.EnumAllDevices(area.data(), 30);
  // 12 + 5 + 12 bytes fit the first provider's names; the second one's
  // "aaaaaaaaa01" no longer fits, "bb01" does.
  EXPECT_EQ(NamesOf(area.data(), count),
            (std::vector<std::string>{"aaaaaaaaa01", "bb01", "ccccccccc01"}));
  EXPECT_TRUE(std::all_of(area.begin() + 30, area.end(), [](char c) { return c == 'x'; }));
}

TEST_F(DeviceManagerTest, ACountBeyondWhatTheScratchAreaHoldsIsReadWithinIt) {
  FakeProvider liar(2, {"only"});
  liar.ReportCount(1000000);
  Put(0, liar);
  std::vector<char> area(kNameListScratchSize, 'x');
  EXPECT_EQ(NamesOf(area.data(), manager_.EnumAllDevices(area.data(), area.size())),
            (std::vector<std::string>{"only02"}));
}

struct NameCase {
  const char* name;
  const char* pathOpened;  // null: no provider is asked
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class OpenByNameTest : public DeviceManagerTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OpenByNameTest, SplitsTheNameAndAsksTheProviderOfItsType) {
  FakeProvider storage(1, {}), hid(2, {}), typeZero(0, {}), plugins(28, {});
  for (FakeProvider* provider : {&storage, &hid, &typeZero}) provider->openFails = true;
  Put(0, storage);
  Put(1, hid);
  manager_.apTSP[2] = &typeZero;
  Put(4, plugins);  // beyond the empty slot 3
  manager_.apTSP[3] = nullptr;
  EXPECT_EQ(manager_.OpenByName(GetParam().name), nullptr);
  std::vector<std::string> opened;
  for (FakeProvider* provider : {&storage, &hid, &typeZero, &plugins})
    opened.insert(opened.end(), provider->opened.begin(), provider->opened.end());
  if (GetParam().pathOpened == nullptr) {
    EXPECT_TRUE(opened.empty());
  } else {
    EXPECT_EQ(opened, std::vector<std::string>{GetParam().pathOpened});
  }
}

const NameCase kNameCases[] = {
    {"", nullptr},
    {"1", nullptr},
    {"01", nullptr},
    {"disk01", "disk"},
    {"hid02", "hid"},
    {"hid 2", "hid"},    // leading blank skipped
    {"hid+2", "hid"},    // sign accepted
    {"sim128", nullptr},  // type 28: only beyond the empty slot
    {"xyzab", "xyz"},     // no digits: type 0
    {"x-1", nullptr},     // a negative reads as a huge type
};

INSTANTIATE_TEST_SUITE_P(Names, OpenByNameTest, ::testing::ValuesIn(kNameCases));

TEST_F(DeviceManagerTest, APathOf260CharactersOrMoreIsNeverOpened) {
  FakeProvider hid(2, {});
  Put(1, hid);
  EXPECT_EQ(manager_.OpenByName((std::string(260, 'p') + "02").c_str()), nullptr);
  EXPECT_TRUE(hid.opened.empty());
  TDevice* device = manager_.OpenByName((std::string(259, 'p') + "02").c_str());
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(std::string(device->szName), std::string(259, 'p'));
  manager_.Close(device);
}

TEST_F(DeviceManagerTest, OpenVerifiesWithTheInformationCommandAndKeepsTheRecord) {
  FakeProvider hid(2, {});
  Put(1, hid);
  TDevice* device = manager_.OpenByName("token02");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->pTSP, &hid);
  EXPECT_EQ(device->hDevice, &hid.Token());
  EXPECT_STREQ(device->szName, "token");
  EXPECT_EQ(device->bLineProtect, 0);
  ASSERT_NE(device->pMutex, nullptr);  // made by the verifying transaction
  EXPECT_EQ(hid.Token().ReceivedCommands(), std::vector<std::string>{"803200020000FF"});
  EXPECT_EQ(hid.closed, 0);
  manager_.Close(device);
  EXPECT_EQ(hid.closed, 1);
}

TEST_F(DeviceManagerTest, LineProtectionFollowsByte17OfTheInformationReply) {
  sim::SimTokenConfig protectedToken;
  protectedToken.lineProtection = true;
  sim::SimTokenConfig shortReply;
  shortReply.infoBlocks[2] = std::vector<uint8_t>(17, 0x13);  // byte 17 missing
  FakeProvider on(2, {}, protectedToken), off(2, {}, shortReply);
  for (auto [provider, expected] : {std::pair{&on, 1}, std::pair{&off, 0}}) {
    Put(1, *provider);
    TDevice* device = manager_.OpenByName("token02");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->bLineProtect, expected);
    manager_.Close(device);
  }
}

TEST_F(DeviceManagerTest, AFailedVerificationClosesTheDeviceAndKeepsNothing) {
  sim::SimTokenConfig refusing;
  refusing.faults = {{"8032", 0x6D00, std::nullopt}};
  FakeProvider hid(2, {}, refusing);
  Put(1, hid);
  EXPECT_EQ(manager_.OpenByName("token02"), nullptr);
  EXPECT_EQ(hid.closed, 1);
}

TEST_F(DeviceManagerTest, OpeningOneNameTwiceGivesTwoRecordsOnOneNamedMutex) {
  FakeProvider hid(2, {});
  Put(1, hid);
  TDevice* first = manager_.OpenByName("token02");
  TDevice* second = manager_.OpenByName("token02");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  ASSERT_NE(first->pMutex, nullptr);
  ASSERT_NE(second->pMutex, nullptr);
  EXPECT_NE(first->pMutex.get(), second->pMutex.get());
  // Only the second record found the name in existence.
  EXPECT_EQ(first->pMutex->bCreated, 1);
  EXPECT_EQ(second->pMutex->bCreated, 0);
  manager_.Close(first);
  manager_.Close(second);
  EXPECT_EQ(hid.closed, 2);
}

// Whether another thread can take the mutex of the device path now.
bool FreeForOtherThreads(const char* path) {
  char name[kMutexNameSize];
  FormatMutexName(path, name);
  const std::string fullName = GetMutexNamespacePrefix() + name;
  bool free = false;
  std::thread([&] {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, fullName.c_str());
    ASSERT_NE(mutex, nullptr);
    const DWORD waited = WaitForSingleObject(mutex, 0);
    free = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (free) ReleaseMutex(mutex);
    CloseHandle(mutex);
  }).join();
  return free;
}

// A transaction on one record keeps the token locked whatever other records
// of it the same thread opens and closes, or fails to open.
TEST_F(DeviceManagerTest, ClosingOrFailingAnotherRecordOfTheTokenKeepsTheTransactionsLock) {
  FakeProvider hid(2, {});
  Put(1, hid);
  TDevice* first = manager_.OpenByName("token02");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(BeginTransaction(first, 0), first);
  ASSERT_FALSE(FreeForOtherThreads("token"));

  manager_.Close(manager_.OpenByName("token02"));
  EXPECT_FALSE(FreeForOtherThreads("token"));

  hid.Token().SetFaults({{"8032", 0x6D00, std::nullopt}});
  EXPECT_EQ(manager_.OpenByName("token02"), nullptr);
  EXPECT_FALSE(FreeForOtherThreads("token"));

  EndTransaction(first);
  EXPECT_TRUE(FreeForOtherThreads("token"));
  manager_.Close(first);
}

// A record closed inside its own transaction gives back that transaction's
// hold, and only that.
TEST_F(DeviceManagerTest, ClosingARecordInsideItsTransactionGivesBackItsHoldsOnly) {
  FakeProvider hid(2, {});
  Put(1, hid);
  TDevice* outer = manager_.OpenByName("token02");
  TDevice* inner = manager_.OpenByName("token02");
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(BeginTransaction(outer, 0), outer);
  ASSERT_EQ(BeginTransaction(inner, 0), inner);
  ASSERT_EQ(BeginTransaction(inner, 0), inner);
  manager_.Close(inner);
  EXPECT_FALSE(FreeForOtherThreads("token"));
  EndTransaction(outer);
  EXPECT_TRUE(FreeForOtherThreads("token"));
  manager_.Close(outer);
}

// Windows may refuse to create the device's mutex while its name stays free
// (a "Global\\" name without the privilege to create global objects, a
// restricted token): the open then fails soon at site 295, with the lines of
// one Open and one Create, on a release that logs its version numbers each
// time the namespace is worked out (10) and on one that does not (7).
TEST_F(DeviceManagerTest, ARefusedCreateFailsTheOpenAtOnceWithTheLinesOfOneRound) {
  FakeProvider hid(2, {});
  Put(1, hid);
  standin::SetNtVersionNumbers(10, 0, 19045);
  standin::RefuseMutexCreation(ERROR_ACCESS_DENIED);
  const std::string version = testing_support::LogLine(2, "dwMajorVersion=10, dwMinorVersion=0,dwBuildNumber=19045");
  const struct {
    const char* release;
    standin::VersionAnswer answer;
    std::vector<std::string> namespaceLines;
  } cases[] = {
      {"7", {2, 6, 1, 7601}, {}},
      {"10", {}, {version, version}},
  };
  for (const auto& c : cases) {
    standin::SetVersionExAnswer(c.answer);
    standin::DebugCapture capture;
    int creates = 0;
    standin::SetCreateMutexHook([&](const char*) { ++creates; });
    EXPECT_EQ(manager_.OpenByName("token02"), nullptr) << c.release;
    standin::SetCreateMutexHook({});
    EXPECT_LT(creates, 10) << c.release;  // a few silent rounds, never thousands
    std::vector<std::string> expected{testing_support::LogLine(1, "BeginTransaction In")};
    expected.insert(expected.end(), c.namespaceLines.begin(), c.namespaceLines.end());
    expected.push_back(testing_support::LogLine(2, "DBM_BeginTransaction err,middleware/DTM/DTM,295,ulRet=0x5"));
    EXPECT_EQ(capture.Lines(), expected) << c.release;
  }
  EXPECT_EQ(hid.closed, 2);
  EXPECT_TRUE(hid.Token().ReceivedCommands().empty());
}

// A thread that ends inside a transaction leaves the lock abandoned, and its
// hold is not the next taker's: the taker, in a transaction on another
// record, still holds the token after it closes the dead thread's record,
// whether it took the abandoned lock through that record or through its own.
TEST_F(DeviceManagerTest, AHoldLeftByADeadThreadIsNotCountedForTheNextTaker) {
  FakeProvider hid(2, {});
  Put(1, hid);
  for (const bool takenThroughTheDeadRecord : {true, false}) {
    SCOPED_TRACE(takenThroughTheDeadRecord ? "taken through the dead thread's record" : "taken through another");
    TDevice* first = manager_.OpenByName("token02");
    TDevice* second = manager_.OpenByName("token02");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::thread([&] { EXPECT_EQ(BeginTransaction(first, 0), first); }).join();
    if (takenThroughTheDeadRecord) {
      ASSERT_EQ(BeginTransaction(first, 0), first);
      EndTransaction(first);
    }
    ASSERT_EQ(BeginTransaction(second, 0), second);
    manager_.Close(first);
    EXPECT_FALSE(FreeForOtherThreads("token"));
    EndTransaction(second);
    EXPECT_TRUE(FreeForOtherThreads("token"));
    manager_.Close(second);
  }
}

// The unload walk ends at the empty slot 2: the plug-in provider beyond it
// is left alive, and its library stays loaded.
TEST(DeviceManagerUnload, WalkStopsBeforeThePluginProviderWhoseLibrariesStayLoaded) {
  const testing_support::TempFolder host;
  std::filesystem::copy_file(VELMORA_SIM_PLUGIN, host.Path() / "TSP_kept.dll");
  standin::SetExecutablePathOverride(host.Windows("host"));
  auto manager = std::make_unique<TDeviceManager>();
  standin::ClearExecutablePathOverride();
  TPluginTSP* plugins = manager->pPluginTSP.get();
  ASSERT_EQ(plugins->nEntryCount, 1u);
  const HMODULE module = plugins->pEntries[0].hModule;
  ASSERT_NE(module, nullptr);
  manager.reset();
  EXPECT_NE(GetProcAddress(module, "TSP_GetDeviceType"), nullptr);
  EXPECT_EQ(plugins->nEntryCount, 1u);  // never uninitialised
}

}  // namespace
