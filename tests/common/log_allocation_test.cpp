// A thread's first debug line takes nothing from the heap, also in a module
// loaded after the program started, as hosts load the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "standin/debug_output.h"
#include "support/log_lines.h"
#include "support/thread_allocations.h"

namespace {

TEST(LogAllocations, FirstLineOfANewThreadAllocatesNothing) {
  void* module = dlopen(LOG_LINE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto writeProbeLine = reinterpret_cast<void (*)()>(dlsym(module, "WriteProbeLine"));
  ASSERT_NE(writeProbeLine, nullptr);
  // Kept in place: taking the line must not allocate either.
  char seen[256] = {};
  const int listener = standin::AddDebugListener([&](std::string_view text) {
    std::memcpy(seen, text.data(), std::min(text.size(), sizeof seen - 1));
  });
  size_t allocations = 0;
  std::string expected;
  std::thread([&] {
    testing_support::StartCountingThreadAllocations();
    writeProbeLine();
    allocations = testing_support::StopCountingThreadAllocations();
    expected = testing_support::LogLine(1, "probe 24");
  }).join();
  standin::RemoveDebugListener(listener);
  EXPECT_EQ(std::string(seen), expected);
  EXPECT_EQ(allocations, 0u);
  dlclose(module);
}

}  // namespace
