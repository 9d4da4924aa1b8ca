// velmora-tokend as a program: it says when it serves, stops on SIGTERM or
// SIGINT and removes its socket, refuses a bad command line or world, and
// serves a relay program it starts on the relay's standard input and output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "support/temp_folder.h"

namespace {

using testing_support::ChildProcess;

TEST(TokendProgram, ServesUntilASignalThenRemovesItsSocket) {
  for (int signal : {SIGTERM, SIGINT}) {
    const testing_support::TempFolder folder;
    const std::string world = folder.MakeFile("world.json", R"({"tokens": [{}, {"transport": "cdrom"}]})").string();
    const std::string socket = (folder.Path() / "run" / "socket").string();
    ChildProcess server({VELMORA_TOKEND, "--world", world, "--socket", socket}, {});
    EXPECT_EQ(server.ReadLine(), "serving 2 device(s) at " + socket);
    EXPECT_TRUE(std::filesystem::is_socket(socket));
    kill(server.Pid(), signal);
    EXPECT_EQ(server.Wait(), 0) << "signal " << signal;
    EXPECT_FALSE(std::filesystem::exists(socket));
  }
}

TEST(TokendProgram, RefusesABadCommandLineWorldOrSocket) {
  const testing_support::TempFolder folder;
  const std::string good = folder.MakeFile("good.json", "{}").string();
  const std::string socket = (folder.Path() / "run" / "socket").string();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--world", good}, 64},
      {{"--socket", socket}, 64},
      {{"--world", folder.MakeFile("bad.json", "{\"tokens\": 3}").string(), "--socket", socket}, 5},
      {{"--world", folder.MakeFile("server.json", "{\"server\": \"s\"}").string(), "--socket", socket}, 5},
      {{"--world", good, "--socket", "/proc/run/socket"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {VELMORA_TOKEND};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess program(argv, {});
    EXPECT_EQ(program.Wait(), c.status) << c.args.back();
  }
}

// The relay says hello on its standard output, reads the reply on its
// standard input and writes it to a FIFO, then waits for the end of the
// connection and says so on the FIFO.
TEST(TokendProgram, ServesItsRelayAndEndsItWhenStopped) {
  const testing_support::TempFolder folder;
  const std::string world = folder.MakeFile("world.json", R"({"tokens": [{}]})").string();
  const std::string socket = (folder.Path() / "run" / "socket").string();
  const std::string fifo = (folder.Path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string relay = "exec 3>" + fifo +
                            R"(; printf '\007\000\000\000\001\002\000\000\000\000\000'; head -c 7 | od -An -tx1 >&3;)"
                            " cat >/dev/null; echo ended >&3";
  ChildProcess server({VELMORA_TOKEND, "--world", world, "--socket", socket, "--", "/bin/sh", "-c", relay}, {});
  EXPECT_EQ(server.ReadLine(), "serving 1 device(s) at " + socket);
  std::ifstream said(fifo);
  std::string line;
  std::getline(said, line);
  EXPECT_EQ(line, " 07 00 00 00 81 02 00");  // the hello's reply: length 7, type 0x81, version 2
  kill(server.Pid(), SIGTERM);
  std::getline(said, line);
  EXPECT_EQ(line, "ended");
  EXPECT_EQ(server.Wait(), 0);
}

TEST(TokendProgram, EndsWithStatus3WhenItsRelayLeavesAndRefusesOneThatCannotStart) {
  const testing_support::TempFolder folder;
  const std::string world = folder.MakeFile("world.json", "{}").string();
  const std::string socket = (folder.Path() / "run" / "socket").string();
  ChildProcess leaving({VELMORA_TOKEND, "--world", world, "--socket", socket, "--", "/bin/sh", "-c", "exit 7"}, {});
  EXPECT_EQ(leaving.Wait(), 3);
  EXPECT_FALSE(std::filesystem::exists(socket));
  ChildProcess missing({VELMORA_TOKEND, "--world", world, "--socket", socket, "--", "/nonexistent/relay"}, {});
  EXPECT_EQ(missing.Wait(), 1);
}

}  // namespace
