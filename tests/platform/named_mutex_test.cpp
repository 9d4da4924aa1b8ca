#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standin/clock.h"
#include "standin/named_mutex.h"
#include "standin/system.h"
#include "support/kernel_objects.h"
#include "support/sddl_descriptor.h"
#include "win32/advapi32.h"

namespace {

using testing_support::AwaitSleeping;
using testing_support::CurrentThreadId;
using testing_support::ForkChild;
using testing_support::Pipe;
using testing_support::ShmObjectsOfRoot;
using testing_support::WaitForChild;

constexpr DWORD kShare = SYNCHRONIZE | MUTEX_MODIFY_STATE;

DWORD Err(long code) { return static_cast<DWORD>(code); }

// Whether another process finds the mutex. Its first use of the machine root
// removes the files that no process has open.
bool OpenableElsewhere(const char* name) {
  return WaitForChild(ForkChild([name] {
           HANDLE mutex = OpenMutexA(kShare, FALSE, name);
           if (mutex != nullptr) return 0;
           return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 2;
         })) == 0;
}

class NamedMutex : public testing_support::KernelObjectTest {
 protected:
  void TearDown() override {
    standin::ResetSystem();
    KernelObjectTest::TearDown();
  }
};

TEST_F(NamedMutex, SecondCreateAndOpenReachTheSameMutexWhichGoesWithTheLastHandle) {
  SetLastError(ERROR_ALREADY_EXISTS);  // a stale code must not survive a fresh creation
  HANDLE created = CreateMutexA(nullptr, FALSE, "Global\\one");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(GetLastError(), Err(ERROR_SUCCESS));
  HANDLE again = CreateMutexA(nullptr, FALSE, "Global\\one");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), Err(ERROR_ALREADY_EXISTS));
  HANDLE opened = OpenMutexA(kShare, FALSE, "Global\\one");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(ShmObjectsOfRoot().size(), 1u);

  // One owner count across all three handles.
  EXPECT_EQ(WaitForSingleObject(created, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(opened));
  EXPECT_TRUE(ReleaseMutex(created));
  EXPECT_FALSE(ReleaseMutex(again));
  EXPECT_EQ(GetLastError(), Err(ERROR_NOT_OWNER));

  EXPECT_TRUE(CloseHandle(created));
  EXPECT_TRUE(CloseHandle(again));
  EXPECT_EQ(ShmObjectsOfRoot().size(), 1u);
  EXPECT_TRUE(CloseHandle(opened));
  EXPECT_EQ(OpenMutexA(kShare, FALSE, "Global\\one"), nullptr);
  EXPECT_EQ(GetLastError(), Err(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(OpenableElsewhere("Global\\one"));
  EXPECT_EQ(ShmObjectsOfRoot().size(), 1u);  // kept here
  standin::ForgetClosedMutexes();
  EXPECT_EQ(ShmObjectsOfRoot().size(), 0u);
}

// CreateMutexA on an existing name asks for every access, and a DACL binds
// the creator's user as anyone: with the narrow one a second Create is
// refused, while the rights it grants still open the mutex. Default
// security (no attributes, or a descriptor without a DACL) gives the
// creator's user every access.
TEST_F(NamedMutex, SecondCreateGetsWhatTheDescriptorGrantsTheCreatorsUser) {
  static constexpr char kName[] = "Global\\second";
  const struct {
    const char* sddl;  // null: null attributes
    bool everyAccess;
  } cases[] = {
      {nullptr, true},
      {"S:(ML;;NW;;;LW)", true},
      {"D:(A;;0x001F0001;;;WD)", true},
      {"D:(A;;0x00100001;;;WD)S:(ML;;NW;;;LW)", false},
      {"D:(A;;0x00100001;;;WD)", false},
  };
  for (const auto& c : cases) {
    const std::string label = c.sddl == nullptr ? "null attributes" : c.sddl;
    std::optional<testing_support::SddlAttributes> attributes;
    if (c.sddl != nullptr) attributes.emplace(c.sddl);
    HANDLE first = CreateMutexA(attributes ? attributes->get() : nullptr, FALSE, kName);
    ASSERT_NE(first, nullptr) << label;
    EXPECT_EQ(GetLastError(), Err(ERROR_SUCCESS)) << label;
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << label;  // the creator's own handle has every right
    EXPECT_TRUE(ReleaseMutex(first)) << label;

    HANDLE second = CreateMutexA(nullptr, FALSE, kName);
    EXPECT_EQ(second != nullptr, c.everyAccess) << label;
    EXPECT_EQ(GetLastError(), Err(c.everyAccess ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED)) << label;
    // Another process of the same user fares no differently.
    EXPECT_EQ(WaitForChild(ForkChild([] {
                HANDLE theirs = CreateMutexA(nullptr, FALSE, kName);
                if (theirs != nullptr) return GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 3;
                return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
              })),
              c.everyAccess ? 1 : 0)
        << label;
    HANDLE all = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kName);
    EXPECT_EQ(all != nullptr, c.everyAccess) << label;
    HANDLE shared = OpenMutexA(kShare, FALSE, kName);
    ASSERT_NE(shared, nullptr) << label;
    EXPECT_EQ(WaitForSingleObject(shared, 0), WAIT_OBJECT_0) << label;
    EXPECT_TRUE(ReleaseMutex(shared)) << label;

    for (HANDLE handle : {first, second, all, shared})
      if (handle != nullptr) CloseHandle(handle);
    EXPECT_EQ(OpenMutexA(kShare, FALSE, kName), nullptr) << label;
  }
}

TEST_F(NamedMutex, LocalAndBareNamesMeanTheProcessSession) {
  standin::SetProcessSessionId(2);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\ns");
  ASSERT_NE(mutex, nullptr);
  for (const char* alias : {"ns", "Session\\2\\ns"}) {
    HANDLE same = OpenMutexA(kShare, FALSE, alias);
    EXPECT_NE(same, nullptr) << alias;
    CloseHandle(same);
  }
  for (const char* other : {"Global\\ns", "Session\\1\\ns", "Session\\2\\NS"}) {
    EXPECT_EQ(OpenMutexA(kShare, FALSE, other), nullptr) << other;
    EXPECT_EQ(GetLastError(), Err(ERROR_FILE_NOT_FOUND)) << other;
  }
  standin::SetProcessSessionId(3);
  EXPECT_EQ(OpenMutexA(kShare, FALSE, "Local\\ns"), nullptr);
  CloseHandle(mutex);
}

TEST_F(NamedMutex, MalformedNamesAreRefused) {
  const struct {
    std::string name;
    long error;
  } cases[] = {
      {"Global\\", ERROR_INVALID_NAME},
      {"Session\\7\\", ERROR_INVALID_NAME},
      {"Session\\x\\m", ERROR_PATH_NOT_FOUND},
      {"Session\\1", ERROR_PATH_NOT_FOUND},
      {"Session\\4294967296\\m", ERROR_PATH_NOT_FOUND},
      {"Global\\dir\\m", ERROR_PATH_NOT_FOUND},
      {"Global\\" + std::string(1100, 'n'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, c.name.c_str()), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), Err(c.error)) << c.name;
    EXPECT_EQ(OpenMutexA(kShare, FALSE, c.name.c_str()), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), Err(c.error)) << c.name;
  }
  EXPECT_EQ(OpenMutexA(kShare, FALSE, ""), nullptr);
  EXPECT_EQ(GetLastError(), Err(ERROR_INVALID_NAME));
}

// Long names and names that differ only where the object's file name cannot
// show it (past its readable part, or in characters it replaces) stay apart.
TEST_F(NamedMutex, LongAndLookAlikeNamesAreDistinctMutexes) {
  const std::string longName = "Session\\4294967295\\" + std::string(295, 'L');
  const std::string names[] = {longName + "1", longName + "2", "Global\\a#b", "Global\\a&b", "Global\\a_b"};
  std::vector<HANDLE> handles;
  for (const auto& name : names) {
    handles.push_back(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_NE(handles.back(), nullptr) << name;
    EXPECT_EQ(GetLastError(), Err(ERROR_SUCCESS)) << name;
  }
  EXPECT_EQ(ShmObjectsOfRoot().size(), std::size(names));
  HANDLE reopened = OpenMutexA(kShare, FALSE, names[1].c_str());
  EXPECT_NE(reopened, nullptr);
  CloseHandle(reopened);
  for (HANDLE handle : handles) CloseHandle(handle);
}

TEST_F(NamedMutex, OwnershipBelongsToTheThreadAndCountsEachTake) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Global\\owned");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);  // second take, on top of the initial one
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), Err(ERROR_NOT_OWNER));
  }).join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT); }).join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  }).join();
  CloseHandle(mutex);
}

TEST_F(NamedMutex, FiniteWaitTimesOutOnTheRealClock) {
  standin::VirtualClock clock;  // a wait is no Sleep: the virtual clock must not shorten it
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Global\\timed");
  ASSERT_NE(mutex, nullptr);
  std::thread([&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(mutex, 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  }).join();
  EXPECT_TRUE(clock.Requests().empty());
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST_F(NamedMutex, ThreadThatEndsOwningItAbandonsIt) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\thread");
  ASSERT_NE(mutex, nullptr);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);  // owned now, and recursive again
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

// A holder killed outright: the next taker gets WAIT_ABANDONED, and the dead
// process's share of the name does not keep it alive. Without another handle
// the mutex dies with its holder, as on Windows, and leaves nothing behind.
TEST_F(NamedMutex, KilledHolderAbandonsItAndIsForgotten) {
  for (bool parentCreates : {true, false}) {
    HANDLE mine = parentCreates ? CreateMutexA(nullptr, FALSE, "Global\\killed") : nullptr;
    Pipe held;
    Pipe never;
    const pid_t child = ForkChild([&] {
      HANDLE theirs = CreateMutexA(nullptr, FALSE, "Global\\killed");
      if (theirs == nullptr || WaitForSingleObject(theirs, INFINITE) != WAIT_OBJECT_0) return 1;
      held.Send('h');
      never.Receive();
      return 0;
    });
    ASSERT_EQ(held.Receive(), 'h');
    kill(child, SIGKILL);
    EXPECT_EQ(WaitForChild(child), 128 + SIGKILL);
    if (!parentCreates) {
      EXPECT_EQ(OpenMutexA(kShare, FALSE, "Global\\killed"), nullptr);
      EXPECT_EQ(GetLastError(), Err(ERROR_FILE_NOT_FOUND));
      EXPECT_FALSE(OpenableElsewhere("Global\\killed"));
      standin::ForgetClosedMutexes();
      EXPECT_EQ(ShmObjectsOfRoot().size(), 0u);
      continue;
    }
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(WaitForSingleObject(mine, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mine));
    CloseHandle(mine);
    EXPECT_FALSE(OpenableElsewhere("Global\\killed"));
    standin::ForgetClosedMutexes();
    EXPECT_EQ(ShmObjectsOfRoot().size(), 0u) << "parent creates: " << parentCreates;
  }
}

// A process keeps the file of a mutex it closed. Another process sees the
// mutex gone all the same and makes it anew in that file, which no process
// removes while one keeps it; the keeper's next open or create finds it.
TEST_F(NamedMutex, KeptFileHoldsTheMutexAnotherProcessMadeAnew) {
  static constexpr char kName[] = "Global\\kept";
  CloseHandle(CreateMutexA(nullptr, FALSE, kName));
  const std::vector<std::string> kept = ShmObjectsOfRoot();
  ASSERT_EQ(kept.size(), 1u);
  Pipe made, done;
  const pid_t child = ForkChild([&] {
    HANDLE theirs = CreateMutexA(nullptr, TRUE, kName);
    if (theirs == nullptr || GetLastError() != ERROR_SUCCESS) return 1;
    made.Send('m');
    done.Receive();
    ReleaseMutex(theirs);
    CloseHandle(theirs);
    return 0;
  });
  ASSERT_EQ(made.Receive(), 'm');
  EXPECT_EQ(ShmObjectsOfRoot(), kept);
  HANDLE opened = OpenMutexA(kShare, FALSE, kName);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);  // the child's, held
  HANDLE created = CreateMutexA(nullptr, FALSE, kName);
  EXPECT_EQ(GetLastError(), Err(ERROR_ALREADY_EXISTS));
  done.Send('d');
  EXPECT_EQ(WaitForChild(child), 0);
  EXPECT_EQ(WaitForSingleObject(created, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(created));
  CloseHandle(created);
  CloseHandle(opened);
}

// A mutex made again from the kept file is a new one: an abandonment does
// not outlive the mutex. While another process keeps it open, it is the same
// mutex and stays abandoned.
TEST_F(NamedMutex, MutexMadeAgainFromAKeptFileIsNewUnlessStillOpenElsewhere) {
  static constexpr char kName[] = "Global\\again";
  for (bool openElsewhere : {false, true}) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
    ASSERT_NE(mutex, nullptr);
    Pipe opened, done;
    const pid_t child = openElsewhere ? ForkChild([&] {
      HANDLE theirs = OpenMutexA(kShare, FALSE, kName);
      opened.Send(theirs != nullptr ? 'o' : 'x');
      done.Receive();
      return 0;
    })
                                      : 0;
    if (openElsewhere) {
      ASSERT_EQ(opened.Receive(), 'o');
    }
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0); }).join();
    CloseHandle(mutex);

    mutex = CreateMutexA(nullptr, FALSE, kName);
    EXPECT_EQ(GetLastError(), Err(openElsewhere ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), openElsewhere ? WAIT_ABANDONED : WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
    if (openElsewhere) {
      done.Send('d');
      EXPECT_EQ(WaitForChild(child), 0);
    }
  }
}

// Killed with files kept, one of them abandoned: each mutex is gone. The
// next process of the user to look a name up makes the mutex anew from the
// file it finds (not abandoned: a new mutex), and the next process to use
// the machine root removes the files that no living process keeps.
TEST_F(NamedMutex, ProcessKilledWithKeptFilesLeavesNothingOnceTheNextLooks) {
  EXPECT_EQ(OpenMutexA(kShare, FALSE, "Global\\left-1"), nullptr);  // this process's sweep is done
  Pipe kept, never;
  const pid_t child = ForkChild([&] {
    for (const char* name : {"Global\\left-1", "Global\\left-2"}) {
      HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
      if (mutex == nullptr) return 1;
      std::thread([mutex] { WaitForSingleObject(mutex, INFINITE); }).join();
      CloseHandle(mutex);
    }
    kept.Send('k');
    never.Receive();
    return 0;
  });
  ASSERT_EQ(kept.Receive(), 'k');
  kill(child, SIGKILL);
  EXPECT_EQ(WaitForChild(child), 128 + SIGKILL);
  EXPECT_EQ(ShmObjectsOfRoot().size(), 2u);
  EXPECT_EQ(OpenMutexA(kShare, FALSE, "Global\\left-1"), nullptr);
  EXPECT_EQ(GetLastError(), Err(ERROR_FILE_NOT_FOUND));
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\left-1");
  EXPECT_EQ(GetLastError(), Err(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
  testing_support::LetAnotherProcessLook();
  const std::vector<std::string> left = ShmObjectsOfRoot();
  ASSERT_EQ(left.size(), 1u);  // kept here
  EXPECT_NE(left[0].find(".left-1."), std::string::npos) << left[0];
}

// A full cache keeps what it has while its oldest file is younger than the
// kept age (names used in turn must not push each other out), and lets the
// oldest go, removed since no process has it open, once it is older.
TEST_F(NamedMutex, KeptFilesAreBoundedAndTheOldestGoesOnlyOnceAged) {
  const struct {
    std::chrono::milliseconds age;
    std::string gone;  // the one file not kept
  } cases[] = {{std::chrono::hours(1), ".bound-" + std::to_string(standin::KeptMutexFileLimit()) + "-."},
               {std::chrono::milliseconds(0), ".bound-0-."}};
  for (const auto& c : cases) {
    standin::ForgetClosedMutexes();
    standin::SetKeptMutexFileAge(c.age);
    for (size_t i = 0; i <= standin::KeptMutexFileLimit(); ++i)
      CloseHandle(CreateMutexA(nullptr, FALSE, ("Global\\bound-" + std::to_string(i) + "-").c_str()));
    const std::vector<std::string> kept = ShmObjectsOfRoot();
    EXPECT_EQ(kept.size(), standin::KeptMutexFileLimit()) << c.gone;
    for (const std::string& file : kept) EXPECT_EQ(file.find(c.gone), std::string::npos) << file;
  }
  standin::SetKeptMutexFileAge(std::chrono::milliseconds(100));
}

// Each process of the owner's user that has the mutex's file open (a handle,
// or the file kept after the last one) owns one of a fixed number of slots.
// With every slot owned by a living process the next process is refused;
// once one of them ends, its slot serves the next.
TEST_F(NamedMutex, SlotsRunOutOnlyWhileTheirProcessesLive) {
  static constexpr char kName[] = "Global\\slots";
  std::vector<pid_t> children;
  for (size_t i = 0; i < standin::kProcessesPerMutexName; ++i) {
    Pipe ready;
    children.push_back(ForkChild([&] {
      if (CreateMutexA(nullptr, FALSE, kName) == nullptr) return 1;
      ready.Send('r');
      pause();
      return 0;
    }));
    ASSERT_EQ(ready.Receive(), 'r') << "process " << i;
  }
  EXPECT_EQ(OpenMutexA(kShare, FALSE, kName), nullptr);
  EXPECT_EQ(GetLastError(), Err(ERROR_NO_SYSTEM_RESOURCES));
  kill(children.back(), SIGKILL);
  EXPECT_EQ(WaitForChild(children.back()), 128 + SIGKILL);
  children.pop_back();
  HANDLE opened = OpenMutexA(kShare, FALSE, kName);
  EXPECT_NE(opened, nullptr);
  CloseHandle(opened);
  for (pid_t child : children) {
    kill(child, SIGKILL);
    EXPECT_EQ(WaitForChild(child), 128 + SIGKILL);
  }
}

// The parent takes the mutex only after the fork: a child forked while its
// parent holds a lock inherits that hold in the thread sanitizer's books,
// which then sees the child's wait as a lock-order inversion.
TEST_F(NamedMutex, OtherProcessWaitsUntilTheHolderReleases) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\shared");
  ASSERT_NE(mutex, nullptr);
  Pipe toParent, toChild;
  const pid_t child = ForkChild([&] {
    if (toChild.Receive() != 'h') return 3;
    HANDLE theirs = OpenMutexA(kShare, FALSE, "Global\\shared");
    if (theirs == nullptr || WaitForSingleObject(theirs, 0) != WAIT_TIMEOUT) return 1;
    toParent.Send('w');
    if (WaitForSingleObject(theirs, INFINITE) != WAIT_OBJECT_0) return 2;
    toParent.Send('a');
    ReleaseMutex(theirs);
    CloseHandle(theirs);
    return 0;
  });
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  toChild.Send('h');
  ASSERT_EQ(toParent.Receive(), 'w');
  AwaitSleeping(child, child);
  EXPECT_FALSE(toParent.HasData());
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(toParent.Receive(), 'a');
  EXPECT_EQ(WaitForChild(child), 0);
  CloseHandle(mutex);
}

// Processes racing to create one name: one creates it, already owned; the
// others find it complete and owned, never free or half made.
TEST_F(NamedMutex, RacingCreatorsSeeOneFinishedMutex) {
  constexpr int kRacers = 6;
  Pipe go;
  Pipe results;
  Pipe release;
  std::vector<pid_t> children;
  for (int i = 0; i < kRacers; ++i) {
    children.push_back(ForkChild([&] {
      go.Receive();
      HANDLE mutex = CreateMutexA(nullptr, TRUE, "Global\\race");
      if (mutex == nullptr) return 1;
      if (GetLastError() == ERROR_SUCCESS) {
        results.Send('c');
        release.Receive();
        ReleaseMutex(mutex);
      } else {
        results.Send(WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT ? 'e' : 'x');
      }
      CloseHandle(mutex);
      return 0;
    }));
  }
  for (int i = 0; i < kRacers; ++i) go.Send('g');
  std::string seen;
  for (int i = 0; i < kRacers; ++i) seen.push_back(results.Receive());
  release.Send('r');
  for (pid_t child : children) EXPECT_EQ(WaitForChild(child), 0);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, "c" + std::string(kRacers - 1, 'e'));
}

// A process of the other word size (32-bit beside 64-bit, or the other way
// round) sees the same object: it holds it while this one waits, and lets it
// go to this one.
TEST_F(NamedMutex, ProcessesOfBothWordSizesShareIt) {
  const char* holder = VELMORA_OTHER_WORD_SIZE_HOLDER;
  if (access(holder, X_OK) != 0) GTEST_SKIP() << "the other word size's build is not there: " << holder;
  int toHolder[2], fromHolder[2];
  ASSERT_EQ(pipe(toHolder), 0);
  ASSERT_EQ(pipe(fromHolder), 0);
  const pid_t child = ForkChild([&] {
    if (dup2(toHolder[0], STDIN_FILENO) < 0 || dup2(fromHolder[1], STDOUT_FILENO) < 0) return 126;
    close(toHolder[1]);
    close(fromHolder[0]);
    execl(holder, holder, "Global\\words", static_cast<char*>(nullptr));
    return 127;
  });
  close(toHolder[0]);
  close(fromHolder[1]);
  char byte = 0;
  EXPECT_EQ(read(fromHolder[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'h');
  HANDLE mine = OpenMutexA(kShare, FALSE, "Global\\words");
  EXPECT_NE(mine, nullptr);
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_TIMEOUT);
  EXPECT_EQ(write(toHolder[1], "g", 1), 1);
  EXPECT_EQ(read(fromHolder[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'r');
  EXPECT_EQ(WaitForSingleObject(mine, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mine));
  close(toHolder[1]);
  EXPECT_EQ(WaitForChild(child), 0);
  close(fromHolder[0]);
  CloseHandle(mine);
}

TEST_F(NamedMutex, TwoMachineRootsDoNotSeeEachOthersObjects) {
  HANDLE mine = CreateMutexA(nullptr, FALSE, "Global\\apart");
  ASSERT_NE(mine, nullptr);
  const std::string first = getenv("VELMORA_SHM_ROOT");
  setenv("VELMORA_SHM_ROOT", (first + "-other").c_str(), 1);
  EXPECT_EQ(OpenMutexA(kShare, FALSE, "Global\\apart"), nullptr);
  EXPECT_EQ(GetLastError(), Err(ERROR_FILE_NOT_FOUND));
  HANDLE theirs = CreateMutexA(nullptr, FALSE, "Global\\apart");
  EXPECT_EQ(GetLastError(), Err(ERROR_SUCCESS));
  CloseHandle(theirs);
  standin::ForgetClosedMutexes();
  EXPECT_EQ(ShmObjectsOfRoot().size(), 0u);
  rmdir(testing_support::MachineRootPath().c_str());
  setenv("VELMORA_SHM_ROOT", first.c_str(), 1);
  CloseHandle(mine);
}

TEST_F(NamedMutex, HandleAccessLimitsWaitAndRelease) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\rights");
  HANDLE waitOnly = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\rights");
  HANDLE releaseOnly = OpenMutexA(MUTEX_MODIFY_STATE, FALSE, "Global\\rights");
  ASSERT_NE(waitOnly, nullptr);
  ASSERT_NE(releaseOnly, nullptr);
  EXPECT_EQ(WaitForSingleObject(releaseOnly, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), Err(ERROR_ACCESS_DENIED));
  EXPECT_EQ(WaitForSingleObject(waitOnly, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(ReleaseMutex(waitOnly));
  EXPECT_EQ(GetLastError(), Err(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(ReleaseMutex(releaseOnly));
  for (HANDLE handle : {mutex, waitOnly, releaseOnly}) CloseHandle(handle);
}

TEST_F(NamedMutex, UnnamedMutexesStayInTheProcess) {
  HANDLE first = CreateMutexA(nullptr, TRUE, nullptr);
  HANDLE second = CreateMutexA(nullptr, FALSE, "");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(ShmObjectsOfRoot().empty());
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // a separate mutex
    EXPECT_TRUE(ReleaseMutex(second));
  }).join();
  EXPECT_TRUE(ReleaseMutex(first));
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(NamedMutex, BadHandlesAndDescriptorsFail) {
  int notAHandle = 0;
  EXPECT_EQ(WaitForSingleObject(&notAHandle, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), Err(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReleaseMutex(&notAHandle));
  EXPECT_EQ(GetLastError(), Err(ERROR_INVALID_HANDLE));
  SECURITY_DESCRIPTOR uninitialised = {};
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &uninitialised, FALSE};
  EXPECT_EQ(CreateMutexA(&attributes, FALSE, "Global\\bad"), nullptr);
  EXPECT_EQ(GetLastError(), Err(ERROR_INVALID_SECURITY_DESCR));
}

// Other users: what the creator's descriptor grants them, no more. Needs
// root to act as another user.
class NamedMutexOtherUser : public NamedMutex {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    NamedMutex::SetUp();
  }
};

int OpenAsOther(const char* name, DWORD access, bool useIt) {
  return testing_support::RunAsOtherUser([=] {
    HANDLE mutex = OpenMutexA(access, FALSE, name);
    if (mutex == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? 10 : 11;
    if (useIt && (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0 || !ReleaseMutex(mutex))) return 12;
    CloseHandle(mutex);
    return 0;
  });
}

TEST_F(NamedMutexOtherUser, DefaultSecurityKeepsOthersOut) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\private");
  EXPECT_EQ(OpenAsOther("Global\\private", SYNCHRONIZE, false), 10);
  CloseHandle(mutex);
}

TEST_F(NamedMutexOtherUser, DescriptorGrantsEveryoneWhatItLists) {
  testing_support::SddlAttributes attributes("D:(A;;0x00100001;;;WD)S:(ML;;NW;;;LW)");
  HANDLE mutex = CreateMutexA(attributes.get(), FALSE, "Global\\shared");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(OpenAsOther("Global\\shared", kShare, true), 0);
  EXPECT_EQ(OpenAsOther("Global\\shared", MUTEX_ALL_ACCESS, false), 10);
  EXPECT_EQ(testing_support::RunAsOtherUser([] {
              // CreateMutexA on an existing name asks for every right.
              return CreateMutexA(nullptr, FALSE, "Global\\shared") == nullptr && GetLastError() == ERROR_ACCESS_DENIED
                         ? 0
                         : 1;
            }),
            0);
  CloseHandle(mutex);
}

TEST_F(NamedMutexOtherUser, NullDaclGrantsEveryoneEverything) {
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  HANDLE mutex = CreateMutexA(&attributes, FALSE, "Global\\open");
  EXPECT_EQ(OpenAsOther("Global\\open", MUTEX_ALL_ACCESS, true), 0);
  CloseHandle(mutex);
}

// The object's file, as another user would open it.
int OpenObjectFileAsOther(int flags) {
  return testing_support::RunAsOtherUser([flags] {
    const std::vector<std::string> objects = ShmObjectsOfRoot();
    if (objects.size() != 1) return 20;
    const int fd = open((testing_support::MachineRootPath() + "/" + objects[0]).c_str(), flags);
    if (fd >= 0) return 21;
    return errno == EACCES ? 0 : 22;
  });
}

TEST_F(NamedMutexOtherUser, HoldsButCannotWriteTheObjectsState) {
  testing_support::SddlAttributes attributes("D:(A;;0x00100001;;;WD)S:(ML;;NW;;;LW)");
  HANDLE mutex = CreateMutexA(attributes.get(), FALSE, "Global\\state");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(OpenObjectFileAsOther(O_RDWR), 0);
  EXPECT_EQ(OpenObjectFileAsOther(O_WRONLY), 0);
  // While the other user holds it, the owner waits; once it lets go, the owner takes it.
  Pipe held, done;
  const pid_t child = ForkChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 99;
    HANDLE theirs = OpenMutexA(kShare, FALSE, "Global\\state");
    if (theirs == nullptr || WaitForSingleObject(theirs, INFINITE) != WAIT_OBJECT_0) return 1;
    held.Send('h');
    done.Receive();
    return ReleaseMutex(theirs) ? 0 : 2;
  });
  ASSERT_EQ(held.Receive(), 'h');
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  done.Send('d');
  EXPECT_EQ(WaitForChild(child), 0);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

// A mutex that only the other user's process has open lives on, as on
// Windows: the owner's user finds it and takes turns with that process, a
// holder of the owner's user that the other process waits for included.
// Once that process closes it, the mutex is gone.
TEST_F(NamedMutexOtherUser, LivesWhileOnlyTheOtherUserHasItOpen) {
  testing_support::SddlAttributes attributes("D:(A;;0x00100001;;;WD)");
  HANDLE mine = CreateMutexA(attributes.get(), FALSE, "Global\\guest");
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(WaitForSingleObject(mine, INFINITE), WAIT_OBJECT_0);
  Pipe waiting, took, release, done;
  const pid_t child = ForkChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 99;
    HANDLE theirs = OpenMutexA(kShare, FALSE, "Global\\guest");
    if (theirs == nullptr) return 1;
    if (WaitForSingleObject(theirs, 0) != WAIT_TIMEOUT) return 2;  // the owner's holder has it
    waiting.Send('w');
    if (WaitForSingleObject(theirs, INFINITE) != WAIT_OBJECT_0) return 3;
    took.Send('t');
    release.Receive();
    if (!ReleaseMutex(theirs)) return 4;
    done.Receive();
    CloseHandle(theirs);
    return 0;
  });
  ASSERT_EQ(waiting.Receive(), 'w');
  EXPECT_TRUE(ReleaseMutex(mine));
  ASSERT_EQ(took.Receive(), 't');
  CloseHandle(mine);
  standin::ForgetClosedMutexes();  // nothing of this process's left in it

  // Expectations only from here on: the child must always hear its cues.
  HANDLE again = OpenMutexA(kShare, FALSE, "Global\\guest");
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);  // the other user holds it
  CloseHandle(again);
  release.Send('r');
  again = OpenMutexA(kShare, FALSE, "Global\\guest");
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(again));
  CloseHandle(again);
  done.Send('d');
  EXPECT_EQ(WaitForChild(child), 0);
  EXPECT_EQ(OpenMutexA(kShare, FALSE, "Global\\guest"), nullptr);
  EXPECT_EQ(GetLastError(), Err(ERROR_FILE_NOT_FOUND));
}

// The other user makes the name first and keeps it open, or plants a link
// and a file under the owner's own name: the owner still creates its mutex.
TEST_F(NamedMutexOtherUser, CannotSquatTheOwnersName) {
  testing_support::SddlAttributes attributes("D:(A;;0x001F0001;;;WD)");
  CloseHandle(CreateMutexA(nullptr, FALSE, "Global\\first"));  // the machine root is the owner's
  standin::ForgetClosedMutexes();  // the squatter's object is the only file
  Pipe made, done;
  const pid_t child = ForkChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 99;
    HANDLE squat = CreateMutexA(attributes.get(), TRUE, "Global\\squat");
    if (squat == nullptr || GetLastError() != ERROR_SUCCESS) return 1;
    const std::vector<std::string> objects = ShmObjectsOfRoot();
    if (objects.size() != 1) return 2;
    // The same name as root's file would carry.
    const std::string planted = objects[0].substr(0, objects[0].rfind('.')) + ".0";
    if (symlink("/etc/passwd", (testing_support::MachineRootPath() + "/" + planted).c_str()) != 0) return 3;
    made.Send('m');
    done.Receive();
    ReleaseMutex(squat);
    CloseHandle(squat);
    return 0;
  });
  ASSERT_EQ(made.Receive(), 'm');
  HANDLE mine = CreateMutexA(nullptr, FALSE, "Global\\squat");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), Err(ERROR_SUCCESS));
  HANDLE again = OpenMutexA(kShare, FALSE, "Global\\squat");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);  // not the squatter's, which is held
  EXPECT_TRUE(ReleaseMutex(again));
  CloseHandle(again);
  CloseHandle(mine);
  done.Send('d');
  EXPECT_EQ(WaitForChild(child), 0);
}

// The other user makes the machine root's directory before the owner: the
// owner's processes all move on to the same next one.
TEST_F(NamedMutexOtherUser, CannotSquatTheMachineRoot) {
  ASSERT_EQ(testing_support::RunAsOtherUser([] {
              const std::string path = testing_support::MachineRootPath();
              return mkdir(path.c_str(), 0777) == 0 && chmod(path.c_str(), 01777) == 0 ? 0 : 1;
            }),
            0);
  HANDLE mine = CreateMutexA(nullptr, FALSE, "Global\\rooted");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), Err(ERROR_SUCCESS));
  EXPECT_EQ(WaitForChild(ForkChild([] {
              HANDLE theirs = CreateMutexA(nullptr, FALSE, "Global\\rooted");
              return theirs != nullptr && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1;
            })),
            0);
  CloseHandle(mine);
}

}  // namespace
