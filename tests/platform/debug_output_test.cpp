#include "standin/debug_output.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "win32/kernel32.h"

namespace {

class SinkFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-debug-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
    setenv("VELMORA_DEBUG_OUTPUT", path_.c_str(), 1);
    standin::ReloadDebugSink();
  }
  void TearDown() override {
    unsetenv("VELMORA_DEBUG_OUTPUT");
    standin::ReloadDebugSink();
    std::remove(path_.c_str());
  }
  std::vector<std::string> ReadLines() const {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string path_;
};

TEST(DebugOutput, ListenersSeeTheTextAsWritten) {
  standin::DebugCapture capture;
  OutputDebugStringA("one\n");
  OutputDebugStringA(nullptr);
  OutputDebugStringA("two");
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"one\n", "two"}));
}

// What reaches stderr for the sink named by value (null: no variable).
std::string StderrFor(const char* value, const char* text) {
  if (value == nullptr) {
    unsetenv("VELMORA_DEBUG_OUTPUT");
  } else {
    setenv("VELMORA_DEBUG_OUTPUT", value, 1);
  }
  standin::ReloadDebugSink();
  testing::internal::CaptureStderr();
  OutputDebugStringA(text);
  const std::string seen = testing::internal::GetCapturedStderr();
  unsetenv("VELMORA_DEBUG_OUTPUT");
  standin::ReloadDebugSink();
  return seen;
}

TEST(DebugOutput, StderrGetsTheTextOnlyWhenNamed) {
  EXPECT_EQ(StderrFor("stderr", "seen\n"), "seen\n");
  EXPECT_EQ(StderrFor(nullptr, "lost\n"), "");  // no debugger: the text goes nowhere
  EXPECT_EQ(StderrFor("", "lost\n"), "");
}

TEST_F(SinkFile, LinesFromThreadsAndProcessesLandWhole) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  const std::string body(3000, 'q');
  auto writeMany = [&](char tag) {
    for (int i = 0; i < kLinesEach; ++i) OutputDebugStringA((std::string(1, tag) + body + "\n").c_str());
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writeMany('c');
    _exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(writeMany, static_cast<char>('a' + t));
  for (auto& thread : threads) thread.join();
  int status = 0;
  waitpid(child, &status, 0);
  const auto lines = ReadLines();
  ASSERT_EQ(lines.size(), static_cast<size_t>((kThreads + 1) * kLinesEach));
  for (const auto& line : lines) ASSERT_EQ(line.substr(1), body);
}

}  // namespace
