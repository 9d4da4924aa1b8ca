#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standin/clock.h"
#include "standin/named_mutex.h"
#include "standin/system.h"
#include "support/kernel_objects.h"
#include "support/run_program.h"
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

// The machine root a process will not use: one line on stderr, once, and
// every open and create is refused; nothing is made in it.
struct RefusedRoot {
  const char* label;
  std::function<std::string(const std::string& base)> make;  // the root's path, made inside base
  const char* reason;
};

void PrintTo(const RefusedRoot& c, std::ostream* os) { *os << c.label; }

class MachineRootRefused : public ::testing::TestWithParam<RefusedRoot> {};

TEST_P(MachineRootRefused, WithOneLineAndNoObject) {
  const std::string base = testing_support::NewMachineRoot();
  const std::string root = GetParam().make(base);
  testing_support::TempFile err("");
  const int status = WaitForChild(ForkChild([&] {
    const int fd = open(err.path().c_str(), O_WRONLY);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 9;
    setenv("VELMORA_SHM_ROOT", root.c_str(), 1);
    if (CreateMutexA(nullptr, FALSE, "Global\\refused") != nullptr || GetLastError() != ERROR_ACCESS_DENIED) return 1;
    if (OpenMutexA(kShare, FALSE, "Global\\refused") != nullptr || GetLastError() != ERROR_ACCESS_DENIED) return 2;
    return 0;
  }));
  EXPECT_EQ(status, 0);
  const std::string text = testing_support::ReadWholeFile(err.path());
  EXPECT_EQ(text, "machine root " + root + ": " + GetParam().reason + "; no named mutex can be opened there\n");
  EXPECT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
}

std::string Made(const std::string& path, mode_t mode) {
  EXPECT_EQ(mkdir(path.c_str(), mode), 0);
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Roots, MachineRootRefused,
    ::testing::Values(
        RefusedRoot{"OpenToOthers", [](const std::string& base) { return Made(base + "/open", 0755); },
                    "mode 0755: others may enter it (it must be 0700)"},
        RefusedRoot{"StickyAndWorldWritable", [](const std::string& base) { return Made(base + "/shared", 01777); },
                    "mode 1777: others may enter it (it must be 0700)"},
        RefusedRoot{"Link",
                    [](const std::string& base) {
                      Made(base + "/private", 0700);
                      EXPECT_EQ(symlink((base + "/private").c_str(), (base + "/link").c_str()), 0);
                      return base + "/link";
                    },
                    "a symbolic link"},
        RefusedRoot{"File",
                    [](const std::string& base) {
                      const std::string path = base + "/file";
                      close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
                      return path;
                    },
                    "not a directory"},
        RefusedRoot{"Relative", [](const std::string&) { return std::string("velmora-relative"); },
                    "not an absolute path"},
        RefusedRoot{"ParentMissing", [](const std::string& base) { return base + "/missing/root"; },
                    "cannot be made (No such file or directory)"}),
    [](const auto& info) { return std::string(info.param.label); });

// Without VELMORA_SHM_ROOT the root is in the user's runtime folder, made
// private, when that folder is the user's and private itself; otherwise
// that folder is not used.
TEST(MachineRootDefault, IsInTheUsersPrivateRuntimeFolderOnly) {
  for (const mode_t mode : {mode_t{0700}, mode_t{0755}}) {
    const std::string runtime = testing_support::NewMachineRoot();
    ASSERT_EQ(chmod(runtime.c_str(), mode), 0);
    const std::string home = testing_support::NewMachineRoot();
    EXPECT_EQ(WaitForChild(ForkChild([&] {
                unsetenv("VELMORA_SHM_ROOT");
                setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
                setenv("HOME", home.c_str(), 1);
                HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\default-root");
                if (mutex == nullptr) return 1;
                struct stat status {};
                const bool inRuntime = stat((runtime + "/velmora").c_str(), &status) == 0;
                if (inRuntime != (mode == 0700)) return 2;
                if (inRuntime && (!S_ISDIR(status.st_mode) || (status.st_mode & 0777) != 0700)) return 3;
                CloseHandle(mutex);
                standin::ForgetClosedMutexes();
                return 0;
              })),
              0)
        << std::oct << mode;
    EXPECT_EQ(std::system(("rm -rf '" + runtime + "' '" + home + "'").c_str()), 0);
  }
}

// Another user (nobody; needs root) against this user's objects: it can
// neither use the machine root nor look into it, nor make anything there,
// whatever the descriptor of the mutex grants; under the same name in a root
// of its own it gets an object of its own.
class NamedMutexOtherUser : public NamedMutex {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    NamedMutex::SetUp();
  }
};

TEST_F(NamedMutexOtherUser, CannotOpenListMakeOrLockAnythingInTheRoot) {
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));  // everyone may do everything
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  HANDLE mine = CreateMutexA(&attributes, FALSE, "Global\\private");
  ASSERT_NE(mine, nullptr);
  const std::vector<std::string> objects = ShmObjectsOfRoot();
  ASSERT_EQ(objects.size(), 1u);
  const std::string root = testing_support::MachineRootPath();
  const std::string object = root + "/" + objects[0];
  EXPECT_EQ(testing_support::RunAsOtherUser([&] {
              if (OpenMutexA(kShare, FALSE, "Global\\private") != nullptr || GetLastError() != ERROR_ACCESS_DENIED)
                return 1;
              if (CreateMutexA(&attributes, TRUE, "Global\\private") != nullptr) return 2;
              if (opendir(root.c_str()) != nullptr || errno != EACCES) return 3;
              for (int flags : {O_RDONLY, O_RDWR})
                if (open(object.c_str(), flags) >= 0 || errno != EACCES) return 4;
              if (open((root + "/planted").c_str(), O_CREAT | O_WRONLY, 0644) >= 0 || errno != EACCES) return 5;
              if (rename(root.c_str(), (root + "-moved").c_str()) == 0) return 6;
              return 0;
            }),
            0);
  // In a root of its own it makes and holds the name; this user's mutex is
  // not that one.
  Pipe held, done;
  const pid_t child = ForkChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 99;
    char own[] = "/tmp/velmora-other-XXXXXX";
    if (mkdtemp(own) == nullptr) return 1;
    setenv("VELMORA_SHM_ROOT", own, 1);
    HANDLE theirs = CreateMutexA(nullptr, TRUE, "Global\\private");
    if (theirs == nullptr || GetLastError() != ERROR_SUCCESS) return 2;
    held.Send('h');
    done.Receive();
    ReleaseMutex(theirs);
    CloseHandle(theirs);
    standin::ForgetClosedMutexes();
    return rmdir(own) == 0 ? 0 : 3;
  });
  ASSERT_EQ(held.Receive(), 'h');
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mine));
  done.Send('d');
  EXPECT_EQ(WaitForChild(child), 0);
  CloseHandle(mine);
}

// A root of another user's under the path this user's processes are given:
// refused (the line), never used, even for the other user's own mutexes.
TEST_F(NamedMutexOtherUser, RootMadeFirstByAnotherUserIsRefused) {
  const std::string root = testing_support::MachineRootPath() + "/taken";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
  testing_support::TempFile err("");
  EXPECT_EQ(WaitForChild(ForkChild([&] {
              const int fd = open(err.path().c_str(), O_WRONLY);
              if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 9;
              setenv("VELMORA_SHM_ROOT", root.c_str(), 1);
              return CreateMutexA(nullptr, FALSE, "Global\\taken") == nullptr && GetLastError() == ERROR_ACCESS_DENIED
                         ? 0
                         : 1;
            })),
            0);
  EXPECT_EQ(testing_support::ReadWholeFile(err.path()),
            "machine root " + root +
                ": belongs to user 65534, not to this process's user 0; no named mutex can be opened there\n");
  EXPECT_EQ(rmdir(root.c_str()), 0);  // still empty
}

}  // namespace
