// Two processes check one HID token with input and output reports at once,
// through the prefix's token world (tests/windows/worlds/input_output_reports.json
// under scripts/wine-world.sh). Every open handle of the device gets every
// input report, so a process whose handle collected the other's replies while
// it waited for the device's lock would read them as its own: each answer
// must be 1, and each round's lines on the debug-output channel those of one
// process alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "debug_lines.h"
#include "process_start.h"

namespace {

constexpr int kRounds = 50;

// A check_rounds process beside this program, waiting for go.
class Checker {
 public:
  Checker(int rounds, const std::string& go) {
    std::string command = "check_rounds.exe " + std::to_string(rounds) + " " + go;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ = testing_support::StartProcess(command, FALSE, 0, startup, process_);
    EXPECT_TRUE(started_) << "error " << GetLastError();
  }
  ~Checker() {
    if (!started_) return;
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  DWORD Pid() const { return process_.dwProcessId; }
  // Its status: the answers other than 1.
  DWORD Wait() {
    DWORD status = 0xFFFF;
    if (started_ && WaitForSingleObject(process_.hProcess, 120000) == WAIT_OBJECT_0)
      GetExitCodeProcess(process_.hProcess, &status);
    return status;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

// The lines of each process without their "[pid-tid] ", by pid.
std::map<DWORD, std::vector<std::string>> ByProcess(const std::vector<std::string>& lines) {
  std::map<DWORD, std::vector<std::string>> found;
  for (const std::string& line : lines) {
    const size_t end = line.find("] ");
    if (line.empty() || line[0] != '[' || end == std::string::npos) continue;
    found[std::strtoul(line.c_str() + 1, nullptr, 10)].push_back(line.substr(end + 2));
  }
  return found;
}

// The rounds of one process: each begins with the first line of a check.
std::vector<std::string> Rounds(const std::vector<std::string>& lines, const std::string& first) {
  std::vector<std::string> rounds;
  for (const std::string& line : lines) {
    if (line == first || rounds.empty()) rounds.emplace_back();
    rounds.back() += line;
  }
  return rounds;
}

class SharedTokenOnWine : public testing::Test {
 protected:
  SharedTokenOnWine() : goName_("velmora-check-rounds-" + std::to_string(GetCurrentProcessId())) {
    go_ = CreateEventA(nullptr, TRUE, FALSE, goName_.c_str());
    EXPECT_NE(go_, nullptr);
  }
  ~SharedTokenOnWine() override { CloseHandle(go_); }

  const std::string goName_;
  HANDLE go_ = nullptr;
};

TEST_F(SharedTokenOnWine, TwoProcessesEachGetTheirOwnRepliesAndTheLinesOfOneAlone) {
  DebugLines channel(DbwinListener::kAnyProcess);
  SetEvent(go_);
  Checker alone(1, goName_);
  ASSERT_EQ(alone.Wait(), 0u);
  ResetEvent(go_);
  Checker first(kRounds, goName_);
  Checker second(kRounds, goName_);
  SetEvent(go_);
  EXPECT_EQ(first.Wait(), 0u) << "answers other than 1";
  EXPECT_EQ(second.Wait(), 0u) << "answers other than 1";
  auto lines = ByProcess(channel.Stop());

  const std::vector<std::string>& aloneLines = lines[alone.Pid()];
  ASSERT_FALSE(aloneLines.empty());
  const std::vector<std::string> aloneRounds = Rounds(aloneLines, aloneLines.front());
  ASSERT_EQ(aloneRounds.size(), 1u);
  for (const Checker* checker : {&first, &second}) {
    const std::vector<std::string> rounds = Rounds(lines[checker->Pid()], aloneLines.front());
    ASSERT_EQ(rounds.size(), static_cast<size_t>(kRounds)) << "process " << checker->Pid();
    for (size_t i = 0; i < rounds.size(); ++i)
      EXPECT_EQ(rounds[i], aloneRounds.front()) << "process " << checker->Pid() << " round " << i;
  }
}

}  // namespace
