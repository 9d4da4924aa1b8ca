/*
 * Checks where OutputDebugStringA sends its text: to a capture inside the process, or to the
 * stream, file or FIFO that an environment variable names. A changed variable takes effect through
 * ReloadDebugSink, so the tests that pick a sink set the variable, reload, and only then write.
 * Code that does this in the test process unsets the variable and reloads again afterwards,
 * because the sink is shared by the whole process. Sinks that might block or end the process are
 * tried in a forked child, and the parent judges its exit status and the output it left behind.
 */
#include "standin/debug_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_file.h"
#include "support/temp_folder.h"
#include "win32/kernel32.h"

namespace {

class SinkFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-debug-XXXXXX";
    // mkstemp fills in the X's in place, so pattern holds the real file name only after this call.
    // The file stays behind, empty, for the sink to find by its path.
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
  // A null pointer adds no entry: the capture goes straight from "one\n" to "two".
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
  // The capture starts after the reload, so the result holds only what the write itself puts on
  // stderr.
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
  // With its tag and newline each line is 3002 bytes, long enough for lines written in pieces to
  // mix visibly.
  const std::string body(3000, 'q');
  auto writeMany = [&](char tag) {
    for (int i = 0; i < kLinesEach; ++i) OutputDebugStringA((std::string(1, tag) + body + "\n").c_str());
  };
  // The fork comes before any writer thread starts, so the child is not copied while another
  // writer holds a lock. It inherits the sink chosen in SetUp.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writeMany('c');
    // _exit skips TearDown and the exit handlers; otherwise the child would remove the file the
    // parent is still using.
    _exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(writeMany, static_cast<char>('a' + t));
  for (auto& thread : threads) thread.join();
  int status = 0;
  waitpid(child, &status, 0);
  const auto lines = ReadLines();
  // Four threads and one child with 200 lines each make 1000 lines; a lost or split line changes
  // the count.
  ASSERT_EQ(lines.size(), static_cast<size_t>((kThreads + 1) * kLinesEach));
  for (const auto& line : lines) ASSERT_EQ(line.substr(1), body);
}

struct SinkRun {
  bool finished = false;  // false: the child hung (killed by its alarm) or crashed
  std::string out;
  std::string err;
};

std::string Contents(const std::string& path) {
  // Binary mode keeps the bytes as they are, and a file that cannot be opened gives an empty
  // string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens the sink named by value and writes one line, in a child process whose
// stdout and stderr go to files. The child is bounded by an alarm: an open
// that blocks shows as an unfinished run, never as a hanging test.
SinkRun RunSink(const std::string& value) {
  const testing_support::TempFile out(""), err("");
  const pid_t child = fork();
  if (child == 0) {
    // The default action of SIGALRM ends the child, so WIFEXITED is false in the parent and
    // finished stays false.
    alarm(5);
    const int outFd = open(out.path().c_str(), O_WRONLY | O_TRUNC);
    const int errFd = open(err.path().c_str(), O_WRONLY | O_TRUNC);
    // The streams are redirected before the reload so that a complaint about the sink also lands
    // in the files.
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    setenv("VELMORA_DEBUG_OUTPUT", value.c_str(), 1);
    standin::ReloadDebugSink();
    OutputDebugStringA("the line\n");
    _exit(0);
  }
  int status = 0;
  SinkRun run;
  // A failed fork gives -1, which stops the chain before waitpid and leaves the run unfinished.
  run.finished = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.out = Contents(out.path());
  run.err = Contents(err.path());
  return run;
}

TEST(DebugOutputSink, StdoutIsTheStream) {
  const SinkRun run = RunSink("stdout");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.out, "the line\n");
  EXPECT_EQ(run.err, "");
}

struct RefusedSink {
  const char* name;
  std::string path;
  const char* why;
};

// Each refused sink: one line on stderr naming it and why, nothing written,
// and the open returns at once.
TEST(DebugOutputSink, RefusedSinksSayWhyOnceAndNeverBlock) {
  const testing_support::TempFolder folder;
  const std::string fifo = folder.Path().string() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const RefusedSink cases[] = {
      {"missing folder", folder.Path().string() + "/missing/lines.txt", "No such file or directory"},
      {"folder", folder.Path().string(), "Is a directory"},
      {"FIFO without a reader", fifo, "a FIFO without a reader"},
      {"device", "/dev/null", "neither a regular file nor a FIFO"},
  };
  for (const RefusedSink& c : cases) {
    SCOPED_TRACE(c.name);
    const SinkRun run = RunSink(c.path);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.out, "");
    // The whole of stderr is compared, so a second notice, from the reload or from the write,
    // would fail the test.
    EXPECT_EQ(run.err, "VELMORA_DEBUG_OUTPUT=" + c.path + ": " + c.why + "; the debug-output lines go nowhere\n");
  }
}

// A FIFO with a reader gets the lines.
TEST(DebugOutputSink, FifoWithAReaderGetsTheLines) {
  const testing_support::TempFolder folder;
  const std::string fifo = folder.Path().string() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK lets the reading end open before there is a writer; without it this open would wait
  // for one. The reader has to exist before RunSink, since a FIFO without one is refused.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const SinkRun run = RunSink(fifo);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.err, "");
  char text[64] = {};
  // "the line\n" is 9 bytes. They wait in the FIFO after the child has ended because this reader
  // is still open.
  EXPECT_EQ(read(reader, text, sizeof text - 1), 9);
  EXPECT_STREQ(text, "the line\n");
  close(reader);
}

// The reader leaves after the sink is opened: the write fails, and the
// process lives on (no SIGPIPE).
TEST(DebugOutputSink, FifoWhoseReaderLeftDoesNotEndTheProcess) {
  const testing_support::TempFolder folder;
  const std::string fifo = folder.Path().string() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    setenv("VELMORA_DEBUG_OUTPUT", fifo.c_str(), 1);
    standin::ReloadDebugSink();
    // Closing between the reload and the write leaves the sink with no reader. Such a write raises
    // SIGPIPE, which by default ends the process.
    close(reader);
    OutputDebugStringA("nobody reads this\n");
    _exit(reader >= 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
