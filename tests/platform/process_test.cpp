#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "win32/kernel32.h"

namespace {

DWORD KernelThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

// True when both ids are those the kernel gives the caller now.
bool IdsAreTheKernels() {
  return GetCurrentProcessId() == static_cast<DWORD>(getpid()) && GetCurrentThreadId() == KernelThreadId();
}

TEST(ProcessIds, AreTheKernelsInEveryThread) {
  ASSERT_TRUE(IdsAreTheKernels());
  ASSERT_TRUE(IdsAreTheKernels());  // asked again, once they are kept
  const DWORD mainThread = GetCurrentThreadId();
  bool otherOk = false;
  DWORD otherThread = 0;
  std::thread([&] {
    otherOk = IdsAreTheKernels();
    otherThread = GetCurrentThreadId();
  }).join();
  EXPECT_TRUE(otherOk);
  EXPECT_NE(otherThread, mainThread);
}

// Ids kept in the parent must not survive into a forked child, nor into its
// threads or its own children.
TEST(ProcessIds, AForkedChildGetsItsOwn) {
  ASSERT_TRUE(IdsAreTheKernels());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!IdsAreTheKernels()) _exit(1);
    bool threadOk = false;
    std::thread([&] { threadOk = IdsAreTheKernels(); }).join();
    if (!threadOk) _exit(2);
    const pid_t grandchild = fork();
    if (grandchild == 0) _exit(IdsAreTheKernels() ? 0 : 1);
    int status = -1;
    if (grandchild < 0 || waitpid(grandchild, &status, 0) != grandchild || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      _exit(3);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: ids in the child, 2: in its thread, 3: in its own child";
  EXPECT_TRUE(IdsAreTheKernels());
}

}  // namespace
