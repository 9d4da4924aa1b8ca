// Several processes share the server's tokens. The token's trace shows the
// named lock at work: a key check's transaction (SELECT DF01 up to READ
// BINARY) is never broken into by another process's frames, and a process
// killed inside its transaction leaves the token usable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "child_process.h"
#include "served_world.h"
#include "support/machine_root.h"

namespace {

using sim::tokend::TraceRecord;
using testing_support::ChildProcess;
using testing_support::ServedWorld;

bool StartsWith(const std::vector<uint8_t>& command, std::vector<uint8_t> prefix) {
  return command.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), command.begin());
}
bool IsSelectDf(const TraceRecord& r) { return StartsWith(r.command, {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01}); }
bool IsReadBinary(const TraceRecord& r) { return StartsWith(r.command, {0x00, 0xB0}); }

struct Transactions {
  int complete = 0;
  std::set<uint32_t> pids;
  std::string broken;  // the first frame of another process inside a transaction
};

// Transactions by the pid sequence: each begins at a SELECT DF01 and ends at
// the same process's READ BINARY.
Transactions Read(const std::vector<TraceRecord>& trace) {
  Transactions found;
  uint32_t open = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    const TraceRecord& r = trace[i];
    found.pids.insert(r.pid);
    if (open != 0 && r.pid != open && found.broken.empty())
      found.broken = "frame " + std::to_string(i) + " of " + std::to_string(r.pid) + " inside a transaction of " +
                     std::to_string(open);
    if (IsSelectDf(r)) open = r.pid;
    if (IsReadBinary(r) && r.pid == open) {
      ++found.complete;
      open = 0;
    }
  }
  return found;
}

class SharedToken : public ::testing::Test {
 protected:
  explicit SharedToken(const char* world = R"({"tokens": [{"transport": "hid"}, {"transport": "disk"}]})")
      : served_(world) {
    served_.Folder().MakeFile("client.json", R"({"server": ")" + served_.Socket() + R"("})");
  }
  ~SharedToken() override { rmdir(root_.c_str()); }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VELMORA_LOCK_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(
        argv, std::vector<std::string>{"VELMORA_WORLD=" + (served_.Folder().Path() / "client.json").string(),
                                       "VELMORA_SHM_ROOT=" + root_});
  }
  std::vector<TraceRecord> Trace(uint16_t id) {
    uint32_t left = 0;
    return served_.Host().Trace(id, false, size_t{1} << 30, left);
  }

  ServedWorld served_;
  const std::string root_ = testing_support::NewMachineRoot();  // the processes' named locks, apart from other runs
};

TEST_F(SharedToken, ProcessesNeverInterleaveInsideATransaction) {
  constexpr int kProcesses = 6;
  constexpr int kChecks = 15;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kProcesses; ++i) children.push_back(Start({"check", std::to_string(kChecks)}));
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  for (uint16_t id : {0, 1}) {
    const Transactions found = Read(Trace(id));
    EXPECT_EQ(found.broken, "") << "device " << id;
    EXPECT_EQ(found.complete, kProcesses * kChecks) << "device " << id;
    EXPECT_EQ(found.pids.size(), static_cast<size_t>(kProcesses)) << "device " << id;
  }
}

class SharedHidToken : public SharedToken {
 protected:
  SharedHidToken() : SharedToken(R"({"tokens": [{"transport": "hid"}]})") {}
};

TEST_F(SharedHidToken, AProcessKilledInsideItsTransactionLeavesTheTokenUsable) {
  auto holder = Start({"hold"});
  ASSERT_EQ(holder->ReadLine(), "held");
  const auto killed = static_cast<uint32_t>(holder->Pid());
  holder->Kill();
  auto checker = Start({"check", "2"});
  EXPECT_EQ(checker->Wait(), 0);

  const std::vector<TraceRecord> trace = Trace(0);
  size_t last = trace.size();
  for (size_t i = 0; i < trace.size(); ++i)
    if (trace[i].pid == killed) last = i;
  ASSERT_LT(last, trace.size());
  EXPECT_TRUE(IsSelectDf(trace[last])) << "the killed process's last frame opens its transaction";
  const Transactions after = Read({trace.begin() + static_cast<std::ptrdiff_t>(last) + 1, trace.end()});
  EXPECT_EQ(after.broken, "");
  EXPECT_EQ(after.complete, 2);
  EXPECT_EQ(after.pids, std::set<uint32_t>{static_cast<uint32_t>(checker->Pid())});
}

// One token with input and output reports: every report it sends reaches
// every open handle, so a process whose handle collected another's replies
// while it waited for the lock would read them as its own.
class SharedInputReportToken : public SharedToken {
 protected:
  SharedInputReportToken()
      : SharedToken(R"({"tokens": [{"transport": "hid"}]})") {}

  std::unique_ptr<ChildProcess> StartRounds(int rounds, int threads, const std::string& file) {
    return Start({"rounds", std::to_string(rounds), std::to_string(threads), (served_.Folder().Path() / file).string()});
  }
  // Each round's answer line and its debug lines, as lock_client wrote them,
  // without the version lines: the lock's name is classified once more when
  // its mutex must be created, that is when no other process holds it open.
  std::vector<std::pair<std::string, std::string>> Rounds(const std::string& file) {
    std::ifstream in(served_.Folder().Path() / file);
    std::vector<std::pair<std::string, std::string>> rounds;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("round ", 0) == 0) {
        rounds.emplace_back(line.substr(line.find(" answer ")), "");
        continue;
      }
      if (!line.empty() && !rounds.empty() && line.find("dwMajorVersion=") == std::string::npos)
        rounds.back().second += line + "\n";
    }
    return rounds;
  }
  std::string AloneRound() {
    auto alone = StartRounds(1, 1, "alone.txt");
    EXPECT_EQ(alone->Wait(), 0);
    const auto rounds = Rounds("alone.txt");
    EXPECT_EQ(rounds.size(), 1u);
    return rounds.empty() ? "" : rounds[0].second;
  }
};

constexpr int kRounds = 50;

TEST_F(SharedInputReportToken, TwoProcessesEachGetTheirOwnRepliesAndTheLinesOfOneAlone) {
  const std::string alone = AloneRound();
  ASSERT_NE(alone, "");
  auto first = StartRounds(kRounds, 1, "first.txt");
  auto second = StartRounds(kRounds, 1, "second.txt");
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_EQ(second->Wait(), 0);
  for (const char* file : {"first.txt", "second.txt"}) {
    const auto rounds = Rounds(file);
    ASSERT_EQ(rounds.size(), static_cast<size_t>(kRounds)) << file;
    for (size_t i = 0; i < rounds.size(); ++i) {
      EXPECT_EQ(rounds[i].first, " answer 1") << file << " round " << i;
      EXPECT_EQ(rounds[i].second, alone) << file << " round " << i;
    }
  }
}

// Threads of one process share its transaction counter, so the count lines
// differ by how the rounds overlap; every other line is that of one alone.
TEST_F(SharedInputReportToken, TwoThreadsEachWithItsOwnRecordGetTheirOwnReplies) {
  const std::regex count("count:[0-9]+");
  const std::string alone = std::regex_replace(AloneRound(), count, "count:");
  ASSERT_NE(alone, "");
  auto threads = StartRounds(kRounds, 2, "threads.txt");
  EXPECT_EQ(threads->Wait(), 0);
  const auto rounds = Rounds("threads.txt");
  ASSERT_EQ(rounds.size(), static_cast<size_t>(2 * kRounds));
  for (size_t i = 0; i < rounds.size(); ++i) {
    EXPECT_EQ(rounds[i].first, " answer 1") << "round " << i;
    EXPECT_EQ(std::regex_replace(rounds[i].second, count, "count:"), alone) << "round " << i;
  }
}

}  // namespace
