// velmora-tokend as a program: it says when it serves, stops on SIGTERM or
// SIGINT and removes its socket, and refuses a bad command line or world.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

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

}  // namespace
