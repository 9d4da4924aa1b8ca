// The namespace prefix and the security attributes of the device mutexes.
#include "middleware/DTM/mutex_security.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "middleware/DTM/device_mutex.h"
#include "middleware/DTM/mutex_namespace.h"
#include "standin/modules.h"
#include "standin/system.h"
#include "support/kernel_objects.h"

namespace {

constexpr DWORD kNoAnswer = 0xFFFFFFFFu;

struct PrefixCase {
  const char* situation;
  standin::VersionAnswer version;
  DWORD processSession;  // kNoAnswer: the process token cannot be opened
  DWORD impersonated;    // kNoAnswer: the thread has no token
  const char* prefix;
};

void PrintTo(const PrefixCase& c, std::ostream* out) { *out << c.situation; }

const PrefixCase kPrefixCases[] = {
    {"Win32s", {0, 3, 10, 0}, 1, kNoAnswer, ""},
    {"NT 4", {2, 4, 0, 1381}, 1, kNoAnswer, ""},
    {"98", {1, 4, 10, 1998}, 1, kNoAnswer, ""},
    {"Me", {1, 4, 90, 3000}, 1, kNoAnswer, ""},
    {"unknown platform", {3, 10, 0, 0}, 1, kNoAnswer, ""},
    {"2000", {2, 5, 0, 2195}, 1, kNoAnswer, "Global\\"},
    {"XP", {2, 5, 1, 2600}, 1, kNoAnswer, "Global\\"},
    {"XP, impersonating", {2, 5, 1, 2600}, 1, 4, "Global\\"},
    {"Server 2003", {2, 5, 2, 3790}, 1, kNoAnswer, "Global\\"},
    {"Vista", {2, 6, 0, 6002}, 1, kNoAnswer, "Session\\1\\"},
    {"7, session 0", {2, 6, 1, 7601}, 0, kNoAnswer, "Session\\0\\"},
    {"10, session 3", {}, 3, kNoAnswer, "Session\\3\\"},
    {"10, signed session id", {}, 0xFFFFFFFEu, kNoAnswer, "Session\\-2\\"},
    {"10, impersonating", {}, 1, 5, "Session\\5\\"},
    {"10, impersonating, no process token", {}, kNoAnswer, 5, "Session\\5\\"},
    {"10, no token at all", {}, kNoAnswer, kNoAnswer, "Local\\"},
};

class NamespacePrefix : public ::testing::TestWithParam<PrefixCase> {
 protected:
  void TearDown() override { standin::ResetSystem(); }
};

TEST_P(NamespacePrefix, FollowsTheReleaseAndTheCallersSession) {
  const PrefixCase& c = GetParam();
  standin::SetVersionExAnswer(c.version);
  if (c.processSession == kNoAnswer)
    standin::SetProcessTokenOpenable(false);
  else
    standin::SetProcessSessionId(c.processSession);
  if (c.impersonated != kNoAnswer) standin::ImpersonateSession(c.impersonated);
  EXPECT_EQ(GetMutexNamespacePrefix(), c.prefix);
}

INSTANTIATE_TEST_SUITE_P(EveryClass, NamespacePrefix, ::testing::ValuesIn(kPrefixCases));

// Impersonation belongs to one thread; the others keep the process's session.
TEST(TokenSession, ImpersonatingThreadReadsItsOwnToken) {
  standin::SetProcessSessionId(2);
  std::string impersonating;
  uint32_t threadSession = 0;
  std::thread([&] {
    standin::ImpersonateSession(7);
    impersonating = GetMutexNamespacePrefix();
    EXPECT_EQ(GetTokenSessionId(&threadSession), 1);
    standin::StopImpersonating();
  }).join();
  EXPECT_EQ(impersonating, "Session\\7\\");
  EXPECT_EQ(threadSession, 7u);
  uint32_t session = 0;
  EXPECT_EQ(GetTokenSessionId(&session), 1);
  EXPECT_EQ(session, 2u);
  standin::SetProcessTokenOpenable(false);
  EXPECT_EQ(GetTokenSessionId(&session), 0);
  standin::ResetSystem();
}

struct SecurityCase {
  const char* release;
  standin::VersionAnswer version;
  bool setUp;
  bool labelled;  // releases before Vista know no integrity labels
};

void PrintTo(const SecurityCase& c, std::ostream* out) { *out << c.release; }

const SecurityCase kSecurityCases[] = {
    {"unknown platform", {3, 4, 0, 0}, false, false}, {"Win32s", {0, 3, 10, 0}, false, false},
    {"NT 4", {2, 4, 0, 1381}, false, false},          {"95", {1, 4, 0, 950}, false, false},
    {"98", {1, 4, 10, 1998}, false, false},           {"Me", {1, 4, 90, 3000}, true, false},
    {"XP", {2, 5, 1, 2600}, true, false},             {"Vista", {2, 6, 0, 6002}, true, true},
    {"10", {}, true, true},
};

class MutexSecurityByRelease : public ::testing::TestWithParam<SecurityCase> {
 protected:
  void TearDown() override { standin::ResetSystem(); }
};

// Classes 6 and below get no attributes (the system's default); the others
// let everyone wait and release, and no null DACL ever grants everything.
// The low-integrity label comes with the releases that know it; on the
// earlier ones the sharing list must not be lost with it.
TEST_P(MutexSecurityByRelease, AttributesOnlyFromClassSeven) {
  standin::SetVersionExAnswer(GetParam().version);
  TMutexSecurity security;
  LPSECURITY_ATTRIBUTES attributes = security.GetAttributes();
  if (!GetParam().setUp) {
    EXPECT_EQ(attributes, nullptr);
    return;
  }
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_EQ(attributes->bInheritHandle, FALSE);
  EXPECT_EQ(attributes->lpSecurityDescriptor, &security.absolute);
  BOOL present = FALSE, defaulted = TRUE;
  PACL list = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &list, &defaulted));
  EXPECT_TRUE(present);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->AceCount, 1);
  EXPECT_FALSE(defaulted);
  ASSERT_TRUE(GetSecurityDescriptorSacl(attributes->lpSecurityDescriptor, &present, &list, &defaulted));
  EXPECT_EQ(present, GetParam().labelled);
  EXPECT_EQ(list, security.pLabel);
  if (!GetParam().labelled) {
    EXPECT_EQ(list, nullptr);
    return;
  }
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->AceCount, 1);
}

INSTANTIATE_TEST_SUITE_P(EveryClass, MutexSecurityByRelease, ::testing::ValuesIn(kSecurityCases));

// Without advapi32 the descriptor keeps no DACL at all: the creator's
// default security, never a null DACL.
TEST(MutexSecurity, WithoutAdvapi32NoDaclIsPresent) {
  standin::SetBuiltinModuleHidden("advapi32.dll", true);
  TMutexSecurity security;
  standin::SetBuiltinModuleHidden("advapi32.dll", false);
  EXPECT_EQ(security.hAdvapi32, nullptr);
  ASSERT_NE(security.GetAttributes(), nullptr);
  BOOL present = TRUE, defaulted = TRUE;
  PACL list = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(&security.absolute, &present, &list, &defaulted));
  EXPECT_FALSE(present);
  EXPECT_EQ(security.pLabel, nullptr);
}

// Another account never reaches a lock that this one created, whatever its
// descriptor grants to everyone: the machine root is this user's alone.
class DeviceMutexOtherUser : public testing_support::KernelObjectTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    KernelObjectTest::SetUp();
  }
};

TEST_F(DeviceMutexOtherUser, NeitherOpensNorCreatesIt) {
  const char kName[] = "DTM_of_one_user";
  TDeviceMutex mine;
  ASSERT_EQ(mine.Create(kName), kMutexOk);
  EXPECT_EQ(testing_support::RunAsOtherUser([&] {
              TDeviceMutex theirs;
              if (theirs.Open(kName) != kMutexNotOpened) return 1;
              if (theirs.Create(kName) != kMutexFailed) return 2;
              return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 3;
            }),
            0);
  EXPECT_EQ(mine.Lock(), kMutexOk);
  EXPECT_EQ(mine.Unlock(), kMutexOk);
}

using DeviceMutexAccess = testing_support::KernelObjectTest;

// The lock's descriptor binds the account that created the mutex too: its
// second Create, which asks for every right, is refused (code 5, the last
// error ERROR_ACCESS_DENIED, no handle); Open, asking only to wait and
// release, gets in.
TEST_F(DeviceMutexAccess, SecondCreateByTheCreatorIsRefusedAndOpenGetsIn) {
  const char kName[] = "DTM_created_once";
  ASSERT_NE(MutexSecurity().GetAttributes(), nullptr);
  TDeviceMutex first;
  ASSERT_EQ(first.Create(kName), kMutexOk);
  TDeviceMutex second;
  EXPECT_EQ(second.Create(kName), kMutexFailed);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(second.hMutex, nullptr);
  EXPECT_EQ(second.bCreated, 0);
  ASSERT_EQ(second.Open(kName), kMutexOk);
  EXPECT_EQ(second.Lock(), kMutexOk);
  EXPECT_EQ(second.Unlock(), kMutexOk);
}

}  // namespace
