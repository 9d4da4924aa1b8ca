/*
 * Checks that sleeps under a VirtualClock are added up and listed, not waited for, and that the
 * last error belongs to one thread.
 */
#include "standin/clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "win32/kernel32.h"

namespace {

TEST(VirtualClock, RecordsSleepsAndReturnsAtOnce) {
  standin::VirtualClock clock;
  Sleep(1000);
  Sleep(100);
  Sleep(INFINITE);  // would never return on the real clock
  // The sum needs 64 bits: in 32 bits, 1100 + 0xFFFFFFFF would wrap to 1099.
  EXPECT_EQ(clock.TotalSleptMs(), uint64_t{1100} + INFINITE);
  EXPECT_EQ(clock.Requests(), (std::vector<DWORD>{1000, 100, INFINITE}));
  clock.Reset();
  EXPECT_EQ(clock.TotalSleptMs(), 0u);
  EXPECT_TRUE(clock.Requests().empty());
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seenByOther = 1;
  std::thread([&] { seenByOther = GetLastError(); }).join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
