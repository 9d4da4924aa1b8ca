#include "middleware/DTM/transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/log_lines.h"
#include "middleware/DTM/dtm.h"
#include "middleware/DTM/device_mutex.h"
#include "middleware/DTM/mutex_security.h"
#include "standin/debug_output.h"
#include "standin/named_mutex.h"
#include "standin/system.h"
#include "support/kernel_objects.h"
#include "support/sddl_descriptor.h"
#include "win32/advapi32.h"

namespace {

using testing_support::LogLine;

const std::string kFixedName = "DTM_5E2C91D7-3A6B-4f08-9C4E-1D7B60A2F3C5_";
const char kPath[] = "\\\\?\\hid#vid_1a2b&pid_0001#7&1f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// On Windows 7 the version classification logs nothing of its own.
class Transaction : public testing_support::KernelObjectTest {
 protected:
  void SetUp() override {
    KernelObjectTest::SetUp();
    standin::SetVersionExAnswer({2, 6, 1, 7601});
    g_nTransactionCount = 1000;
  }
  void TearDown() override {
    standin::ResetSystem();
    standin::SetCreateMutexHook({});
    standin::SetOpenMutexHook({});
    KernelObjectTest::TearDown();
  }

  static void Name(TDevice& device, const std::string& path) {
    std::strncpy(device.szName, path.c_str(), sizeof device.szName - 1);
  }

  enum class Seen { kMissing, kHeld, kFree };
  // How another thread finds the mutex of that full name.
  static Seen SeenByOthers(const std::string& fullName) {
    Seen seen = Seen::kMissing;
    std::thread([&] {
      HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, fullName.c_str());
      if (mutex == nullptr) return;
      seen = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 ? Seen::kFree : Seen::kHeld;
      if (seen == Seen::kFree) ReleaseMutex(mutex);
      CloseHandle(mutex);
    }).join();
    return seen;
  }

  standin::DebugCapture capture_;
};

TEST_F(Transaction, PairLogsTheCountBeforeBeginAndAfterEnd) {
  TDevice device;
  Name(device, kPath);
  ASSERT_EQ(DTM_BeginTransaction(&device, 300000), &device);
  ASSERT_NE(device.pMutex, nullptr);
  EXPECT_EQ(device.pMutex->bCreated, 1);
  EXPECT_EQ(DTM_EndTransaction(&device), 0u);
  EXPECT_EQ(capture_.Lines(), (std::vector<std::string>{
                                  LogLine(1, "BeginTransaction In"),
                                  LogLine(3, "count:1000"),
                                  LogLine(1, "BeginTransaction Out"),
                                  LogLine(1, "EndTransaction In"),
                                  LogLine(3, "count:1000"),
                                  LogLine(1, "EndTransaction out"),
                              }));
  EXPECT_EQ(g_nTransactionCount, 1000);
}

// The lock is recursive: the outer transaction still holds it after the
// inner one ends.
TEST_F(Transaction, NestedTransactionsCountUpAndDownAndHoldTheLockToTheLast) {
  TDevice device;
  Name(device, kPath);
  const std::string fullName = "Session\\1\\" + kFixedName + (kPath + 4);
  ASSERT_EQ(BeginTransaction(&device, 0), &device);
  ASSERT_EQ(BeginTransaction(&device, 0), &device);
  EXPECT_EQ(EndTransaction(&device), 0u);
  EXPECT_EQ(SeenByOthers(fullName), Seen::kHeld);
  EXPECT_EQ(EndTransaction(&device), 0u);
  EXPECT_EQ(SeenByOthers(fullName), Seen::kFree);

  std::vector<std::string> counts;
  for (const auto& line : capture_.Lines())
    if (line.find("count:") != std::string::npos) counts.push_back(line);
  EXPECT_EQ(counts, (std::vector<std::string>{LogLine(3, "count:1000"), LogLine(3, "count:1001"),
                                              LogLine(3, "count:1001"), LogLine(3, "count:1000")}));
}

TEST_F(Transaction, EndWithoutTransactionStillCountsDown) {
  EXPECT_EQ(EndTransaction(nullptr), 0u);
  EXPECT_EQ(capture_.Lines(), (std::vector<std::string>{LogLine(1, "EndTransaction In"), LogLine(3, "count:999"),
                                                        LogLine(1, "EndTransaction out")}));
}

// Updates from many threads at once lose nothing.
TEST_F(Transaction, CounterUpdatesFromManyThreadsAreAtomic) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) EndTransaction(nullptr);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(g_nTransactionCount, 1000 - 8 * 500);
}

TEST_F(Transaction, FailuresLogTheirSiteAndLeaveTheCount) {
  TDevice unnamed;
  SetLastError(0);
  EXPECT_EQ(BeginTransaction(&unnamed, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(unnamed.pMutex, nullptr);
  EXPECT_EQ(BeginTransaction(nullptr, 0), nullptr);

  // A lock object without a handle (left by a failed Create) fails to lock.
  TDevice handleless;
  Name(handleless, kPath);
  handleless.pMutex = std::make_unique<TDeviceMutex>();
  EXPECT_EQ(BeginTransaction(&handleless, 0), nullptr);

  // A backslash past the namespace makes an invalid mutex name.
  TDevice badName;
  Name(badName, "\\\\?\\dir\\x");
  EXPECT_EQ(BeginTransaction(&badName, 0), nullptr);
  ASSERT_NE(badName.pMutex, nullptr);
  EXPECT_EQ(badName.pMutex->hMutex, nullptr);

  TDevice waitFails;
  Name(waitFails, kPath);
  standin::FailNextWaitOnThisThread(ERROR_INVALID_HANDLE);
  EXPECT_EQ(BeginTransaction(&waitFails, 0), nullptr);
  standin::FailNextWaitOnThisThread(ERROR_INVALID_HANDLE);
  EXPECT_EQ(BeginTransaction(&waitFails, 0), nullptr);

  const auto in = LogLine(1, "BeginTransaction In");
  EXPECT_EQ(capture_.Lines(), (std::vector<std::string>{
                                  in, LogLine(2, "BeginTransaction err,middleware/DTM/DTM,272"),
                                  in, LogLine(2, "BeginTransaction err,middleware/DTM/DTM,266"),
                                  in, LogLine(2, "BeginTransaction err,middleware/DTM/DTM,282,ulRet=0x4"),
                                  in, LogLine(2, "DBM_BeginTransaction err,middleware/DTM/DTM,295,ulRet=0x5"),
                                  in, LogLine(2, "DBM_BeginTransaction err,middleware/DTM/DTM,301,ulRet=0x5"),
                                  in, LogLine(2, "BeginTransaction err,middleware/DTM/DTM,282,ulRet=0x5"),
                              }));
  EXPECT_EQ(g_nTransactionCount, 1000);
}

// How another program makes the mutex: with default security, or with the
// lock's own descriptor, which refuses this program's Create with
// ERROR_ACCESS_DENIED rather than handing it the mutex.
std::vector<LPSECURITY_ATTRIBUTES> OthersAttributes() { return {nullptr, MutexSecurity().GetAttributes()}; }

// Another process creating the mutex between the failed Open and the Create
// is two programs starting together, not an unusable token: the mutex is
// then opened, on a release that logs its version numbers while it works out
// the namespace (10) as on one that does not (7).
TEST_F(Transaction, MutexCreatedByAnotherBetweenOpenAndCreateIsOpened) {
  ASSERT_NE(MutexSecurity().GetAttributes(), nullptr);
  const struct {
    const char* release;
    standin::VersionAnswer version;
  } releases[] = {{"7", {2, 6, 1, 7601}}, {"10", {}}};
  for (const auto& release : releases)
    for (LPSECURITY_ATTRIBUTES theirs : OthersAttributes()) {
      SCOPED_TRACE(std::string(release.release) +
                   (theirs == nullptr ? ", default security" : ", the lock's descriptor"));
      standin::SetVersionExAnswer(release.version);
      HANDLE other = nullptr;
      standin::SetCreateMutexHook([&](const char* name) {
        standin::SetCreateMutexHook({});
        std::thread([&] { other = CreateMutexA(theirs, FALSE, name); }).join();
      });
      TDevice device;
      Name(device, kPath);
      ASSERT_EQ(BeginTransaction(&device, 0), &device);
      ASSERT_NE(other, nullptr);
      EXPECT_NE(device.pMutex->hMutex, nullptr);
      EXPECT_EQ(device.pMutex->bCreated, 0);
      EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);  // same thread: recursion shows it is one mutex
      ReleaseMutex(other);
      EndTransaction(&device);
      CloseHandle(other);
    }
  for (const std::string& line : capture_.Lines()) EXPECT_EQ(line.find("err"), std::string::npos) << line;
}

// The other program may also close its mutex again before this one opens
// it, round after round while programs start and end: Open and Create go on
// taking turns, and the lock is made in the end. With the lock's own
// descriptor the Create is refused (ERROR_ACCESS_DENIED), which a name gone
// again by the next Open does not tell from a Create that Windows refuses
// while the name stays free: that is tried a few times in a row only.
TEST_F(Transaction, MutexThatComesAndGoesRoundAfterRoundIsMadeInTheEnd) {
  ASSERT_NE(MutexSecurity().GetAttributes(), nullptr);
  const struct {
    const char* security;
    LPSECURITY_ATTRIBUTES theirs;
    int rounds;
  } cases[] = {{"default security", nullptr, 200}, {"the lock's descriptor", MutexSecurity().GetAttributes(), 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.security);
    HANDLE other = nullptr;
    int creates = 0;
    int opens = 0;
    bool creating = false;
    standin::SetCreateMutexHook([&](const char* name) {
      if (creating || creates == c.rounds) return;
      ++creates;
      creating = true;
      other = CreateMutexA(c.theirs, FALSE, name);
      creating = false;
    });
    standin::SetOpenMutexHook([&](const char*) {
      ++opens;
      if (other != nullptr) CloseHandle(other);  // between the taken Create and the next Open
      other = nullptr;
    });
    TDevice device;
    Name(device, kPath);
    const TDevice* begun = BeginTransaction(&device, 0);
    standin::SetCreateMutexHook({});
    standin::SetOpenMutexHook({});
    ASSERT_EQ(begun, &device);
    EXPECT_EQ(opens, c.rounds + 1);
    EXPECT_EQ(device.pMutex->bCreated, 1);
    EndTransaction(&device);
  }
  for (const std::string& line : capture_.Lines()) EXPECT_EQ(line.find("err"), std::string::npos) << line;
}

// A mutex that exists but that this account may not use (here it grants
// only waiting) is no race: one Open, one Create, and the failure at 295
// with the Create's code.
TEST_F(Transaction, MutexThatMayNotBeUsedFailsAtOnce) {
  testing_support::SddlAttributes waitOnly("D:(A;;0x00100000;;;WD)");
  const std::string fullName = "Session\\1\\" + kFixedName + (kPath + 4);
  HANDLE other = CreateMutexA(waitOnly.get(), FALSE, fullName.c_str());
  ASSERT_NE(other, nullptr);
  int opens = 0;
  standin::SetOpenMutexHook([&](const char*) { ++opens; });
  TDevice device;
  Name(device, kPath);
  EXPECT_EQ(BeginTransaction(&device, 0), nullptr);
  standin::SetOpenMutexHook({});
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(capture_.Lines(),
            (std::vector<std::string>{LogLine(1, "BeginTransaction In"),
                                      LogLine(2, "DBM_BeginTransaction err,middleware/DTM/DTM,295,ulRet=0x5")}));
  CloseHandle(other);
}

TEST(MutexName, PathContributesFromItsFifthCharacter) {
  const std::string longPath(259, 'p');
  const struct {
    std::string path, suffix;
  } cases[] = {
      {"", ""},
      {"abc", ""},
      {"abcd", ""},
      {"abcde", "e"},
      {kPath, kPath + 4},
      {longPath, longPath.substr(4)},
  };
  for (const auto& c : cases) {
    char name[kMutexNameSize];
    std::memset(name, 'x', sizeof name);
    FormatMutexName(c.path.c_str(), name);
    EXPECT_EQ(std::string(name), kFixedName + c.suffix) << c.path;
    EXPECT_EQ(name[sizeof name - 1], '\0') << c.path;
  }
}

// The full name is the namespace prefix of the running release and the
// caller's session, then the mutex name.
TEST_F(Transaction, FullNameCarriesThePrefixOfTheRelease) {
  const struct {
    const char* release;
    standin::VersionAnswer version;
    DWORD session;
    const char* prefix;
  } cases[] = {
      {"98", {1, 4, 10, 1998}, 1, ""},
      {"XP", {2, 5, 1, 2600}, 1, "Global\\"},
      {"7", {2, 6, 1, 7601}, 2, "Session\\2\\"},
      {"10", {}, 3, "Session\\3\\"},
  };
  const std::string name = kFixedName + (kPath + 4);
  for (const auto& c : cases) {
    standin::SetVersionExAnswer(c.version);
    standin::SetProcessSessionId(c.session);
    TDevice device;
    Name(device, kPath);
    ASSERT_EQ(BeginTransaction(&device, 0), &device) << c.release;
    EXPECT_EQ(SeenByOthers(c.prefix + name), Seen::kHeld) << c.release;
    for (const char* other : {"Global\\", "Session\\9\\"})
      if (std::string(other) != c.prefix) {
        EXPECT_EQ(SeenByOthers(other + name), Seen::kMissing) << c.release << other;
      }
    EndTransaction(&device);
  }
}

// Only the fields a record starts with; garbage underneath must not show.
TEST(DeviceRecord, FreshRecordHasItsDefaults) {
  alignas(TDevice) unsigned char storage[sizeof(TDevice)];
  std::memset(storage, 0xA5, sizeof storage);
  TDevice* device = new (storage) TDevice;
  EXPECT_EQ(device->hDevice, nullptr);
  EXPECT_EQ(device->pTSP, nullptr);
  EXPECT_EQ(std::string(device->szName, sizeof device->szName), std::string(sizeof device->szName, '\0'));
  EXPECT_EQ(device->pMutex, nullptr);
  EXPECT_EQ(device->bLineProtect, 0);
  device->~TDevice();
}

}  // namespace
