// The device lock between records, threads and processes. Children and
// threads are synchronised through pipes and the scheduler, never time.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "middleware/DTM/dtm.h"
#include "middleware/DTM/device_mutex.h"
#include "middleware/DTM/transaction.h"
#include "standin/named_mutex.h"
#include "standin/system.h"
#include "support/kernel_objects.h"

namespace {

using testing_support::AwaitSleeping;
using testing_support::CurrentThreadId;
using testing_support::ForkChild;
using testing_support::Pipe;
using testing_support::WaitForChild;

const char kPath[] = "\\\\?\\hid#vid_1a2b&pid_0001#7&2c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

struct Record : TDevice {
  Record() { std::strncpy(szName, kPath, sizeof szName - 1); }
};

class DeviceLock : public testing_support::KernelObjectTest {
 protected:
  void TearDown() override {
    standin::ResetSystem();
    KernelObjectTest::TearDown();
  }
};

TEST_F(DeviceLock, TwoRecordsOnOneThreadBothPass) {
  Record first, second;
  ASSERT_EQ(BeginTransaction(&first, 0), &first);
  ASSERT_EQ(BeginTransaction(&second, 0), &second);
  EXPECT_NE(first.pMutex->hMutex, second.pMutex->hMutex);
  EndTransaction(&second);
  EndTransaction(&first);
}

TEST_F(DeviceLock, TwoRecordsOnTwoThreadsExcludeEachOther) {
  Record first, second;
  ASSERT_EQ(BeginTransaction(&first, 0), &first);
  std::atomic<pid_t> waiter{0};
  std::atomic<bool> began{false};
  std::thread other([&] {
    waiter = CurrentThreadId();
    began = BeginTransaction(&second, 0) == &second;
    EndTransaction(&second);
  });
  while (waiter == 0) std::this_thread::yield();
  AwaitSleeping(getpid(), waiter);
  EXPECT_FALSE(began);
  EndTransaction(&first);
  other.join();
  EXPECT_TRUE(began);
}

// The child waits however short the timeout it passes.
TEST_F(DeviceLock, ChildProcessWaitsUntilTheParentEndsItsTransaction) {
  Record parent;
  ASSERT_EQ(DTM_BeginTransaction(&parent, 300000), &parent);
  Pipe toParent;
  const pid_t child = ForkChild([&] {
    Record record;
    toParent.Send('w');
    if (DTM_BeginTransaction(&record, 1) != &record) return 1;
    toParent.Send('L');
    DTM_EndTransaction(&record);
    return 0;
  });
  ASSERT_EQ(toParent.Receive(), 'w');
  AwaitSleeping(child, child);
  EXPECT_FALSE(toParent.HasData());
  DTM_EndTransaction(&parent);
  EXPECT_EQ(toParent.Receive(), 'L');
  EXPECT_EQ(WaitForChild(child), 0);
}

TEST_F(DeviceLock, LockOfAKilledHolderIsTakenWithSuccess) {
  Record parent;
  ASSERT_EQ(BeginTransaction(&parent, 0), &parent);
  EndTransaction(&parent);
  Pipe toParent, toChild;
  const pid_t child = ForkChild([&] {
    Record record;
    if (BeginTransaction(&record, 0) != &record) return 1;
    toParent.Send('L');
    toChild.Receive();  // never answered: the child dies holding the lock
    return 0;
  });
  ASSERT_EQ(toParent.Receive(), 'L');
  ASSERT_EQ(kill(child, SIGKILL), 0);
  EXPECT_EQ(WaitForChild(child), 128 + SIGKILL);
  EXPECT_EQ(BeginTransaction(&parent, 0), &parent);
  EndTransaction(&parent);
}

// Processes killed at whatever point of a transaction they have reached
// (making, locking, releasing or removing the lock's file) leave nothing: the
// next process's first use of the machine root sweeps what they left, and
// the root holds no file and no directory after it has ended.
TEST_F(DeviceLock, ProcessesKilledAnywhereInATransactionLeaveNothing) {
  constexpr int kKills = 40;
  std::mt19937 random(std::random_device{}());
  for (int k = 0; k < kKills; ++k) {
    Pipe progress;
    const pid_t child = ForkChild([&] {
      for (;;) {
        Record record;
        if (BeginTransaction(&record, 0) != &record) return 1;
        progress.Send('t');
        EndTransaction(&record);
      }
    });
    // The child runs on while the parent reads, so the kill lands anywhere.
    for (int n = std::uniform_int_distribution<int>(1, 64)(random); n > 0; --n) ASSERT_EQ(progress.Receive(), 't');
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(WaitForChild(child), 128 + SIGKILL);
  }
  EXPECT_EQ(WaitForChild(ForkChild([] {
              {
                Record record;
                if (BeginTransaction(&record, 0) != &record) return 1;
                EndTransaction(&record);
              }
              standin::ForgetClosedMutexes();  // as at the end of a process that exits normally
              return 0;
            })),
            0);
  EXPECT_EQ(testing_support::ShmObjectsOfRoot(), std::vector<std::string>{});
}

// Programs starting and ending together on one token: processes of several
// threads each make, take and close records of the device over and over, so
// that its mutex is created and removed all the time. No transaction may
// fail for that.
TEST_F(DeviceLock, ManyProcessesMakingAndDroppingTheLockNeverFail) {
  constexpr int kProcesses = 8;
  constexpr int kThreads = 4;
  constexpr int kRecords = 500;
  Pipe go;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p)
    children.push_back(ForkChild([&] {
      go.Receive();
      std::atomic<int> failed{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
          for (int i = 0; i < kRecords; ++i) {
            Record record;
            if (BeginTransaction(&record, 0) != &record) {
              ++failed;
              continue;
            }
            EndTransaction(&record);
          }
        });
      for (auto& thread : threads) thread.join();
      return failed.load() == 0 ? 0 : 1;
    }));
  for (int p = 0; p < kProcesses; ++p) go.Send('g');
  for (pid_t child : children) EXPECT_EQ(WaitForChild(child), 0);
}

}  // namespace
