// Load and kills on one world: processes of several threads asking
// CheckKeyExist at once, and holders of the device locks killed at random
// points of their transactions. Each test runs for a fixed time,
// VELMORA_RELIABILITY_SECONDS (default 2), and prints its figures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/kernel_objects.h"
#include "support/run_program.h"
#include "support/temp_file.h"

namespace {

using testing_support::ReadWholeFile;
using testing_support::SpawnProgram;
using testing_support::TempFile;
using testing_support::WaitForProgram;

constexpr char kWorld[] = VELMORA_SOURCE_DIR "/tests/reliability/world.json";
// One check of the world writes about 150 debug-output lines: a kill point is
// drawn from the first three checks of a holder.
constexpr int kLastKillLine = 450;

double Seconds() {
  const char* text = std::getenv("VELMORA_RELIABILITY_SECONDS");
  const double seconds = text == nullptr ? 0 : std::atof(text);
  return seconds > 0 ? seconds : 2;
}

// The children share the test's machine root, which must be empty at its end.
class Reliability : public testing_support::KernelObjectTest {
 protected:
  static std::vector<std::string> Variables() {
    return {"VELMORA_WORLD=" + std::string(kWorld), std::string("VELMORA_SHM_ROOT=") + std::getenv("VELMORA_SHM_ROOT")};
  }
  static pid_t Spawn(const std::vector<std::string>& args, const TempFile& out, const TempFile& err) {
    std::vector<std::string> all = {VELMORA_LIBRARY_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return SpawnProgram(VELMORA_RELIABILITY_HOST_PATH, all, Variables(), out.path(), err.path());
  }
};

TEST_F(Reliability, ProcessesOfThreadsAskingAtOnceAllGetTheRightAnswer) {
  constexpr int kProcesses = 3;
  constexpr int kThreads = 4;
  struct Child {
    TempFile out{""}, err{""};
    pid_t pid = 0;
  };
  std::vector<Child> children(kProcesses);
  for (Child& child : children)
    child.pid = Spawn({"load", std::to_string(kThreads), std::to_string(Seconds())}, child.out, child.err);
  long calls = 0, wrong = 0;
  for (Child& child : children) {
    EXPECT_EQ(WaitForProgram(child.pid), 0) << ReadWholeFile(child.err.path());
    long c = 0, w = 0;
    EXPECT_EQ(std::sscanf(ReadWholeFile(child.out.path()).c_str(), "calls %ld wrong %ld", &c, &w), 2);
    calls += c;
    wrong += w;
  }
  std::printf("load: %d processes x %d threads, %.0f s: %ld calls, %ld wrong answers\n", kProcesses, kThreads,
              Seconds(), calls, wrong);
  EXPECT_GT(calls, kProcesses * kThreads);
  EXPECT_EQ(wrong, 0);
}

// Two holders at a time, each killed at a line of its own drawn at random;
// each one's first check comes after the kill of another, so it is the next
// taker of a lock that may have been abandoned. A last check after all the
// kills must be right, and no kernel object may be left in the root.
TEST_F(Reliability, HoldersKilledAtRandomPointsLeaveEveryNextTakerRight) {
  constexpr int kSlots = 2;
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> line(1, kLastKillLine);
  struct Holder {
    TempFile out{""}, err{""};
  };
  std::map<pid_t, std::unique_ptr<Holder>> running;
  auto start = [&] {
    auto holder = std::make_unique<Holder>();
    const pid_t pid = Spawn({"die", std::to_string(line(random))}, holder->out, holder->err);
    ASSERT_GT(pid, 0);
    running.emplace(pid, std::move(holder));
  };
  long kills = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds());
  for (int s = 0; s < kSlots; ++s) start();
  while (!running.empty()) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    ASSERT_GT(pid, 0);
    const auto holder = running.find(pid);
    ASSERT_NE(holder, running.end());
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(killed) << "seed " << seed << ": " << ReadWholeFile(holder->second->out.path())
                        << ReadWholeFile(holder->second->err.path());
    running.erase(holder);
    if (!killed) break;
    ++kills;
    if (std::chrono::steady_clock::now() < end) start();
  }
  for (auto& [pid, holder] : running) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  const TempFile out(""), err("");
  EXPECT_EQ(WaitForProgram(Spawn({"load", "1", "0"}, out, err)), 0) << ReadWholeFile(err.path());
  EXPECT_EQ(ReadWholeFile(out.path()), "calls 1 wrong 0\n");
  // It removed what the killed ones left as it began, and what it kept as it ended.
  EXPECT_EQ(testing_support::ShmObjectsOfRoot(), std::vector<std::string>{});
  std::printf("kill: %.0f s, seed %u: %ld holders killed\n", Seconds(), seed, kills);
  EXPECT_GT(kills, 0);
}

}  // namespace
