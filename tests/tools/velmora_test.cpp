// The velmora host, run as a subprocess as a script would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_file.h"

extern char** environ;

namespace {

using testing_support::TempFile;
namespace fs = std::filesystem;

constexpr char kExample[] = VELMORA_SOURCE_DIR "/examples/csp-installed.reg";
constexpr char kExampleWorld[] = VELMORA_SOURCE_DIR "/examples/world.json";

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs program with args and none of the VELMORA_ variables of this process;
// variables ("NAME=value") are added.
Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& variables = {}) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "VELMORA_", 8) != 0) environment.emplace_back(*entry);
  // Mutex names of the run's own, apart from the other runs of the same tokens.
  static int runs = 0;
  environment.push_back("VELMORA_SHM_ROOT=vh-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
  environment.insert(environment.end(), variables.begin(), variables.end());

  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const TempFile out(""), err("");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t child = 0;
  Result result;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = ReadFile(out.path());
  result.err = ReadFile(err.path());
  return result;
}

Result RunHost(const std::vector<std::string>& args, const std::vector<std::string>& variables = {}) {
  return RunProgram(VELMORA_HOST_PATH, args, variables);
}

struct Answer {
  const char* version;
  std::string out;
  int status;
  friend void PrintTo(const Answer& a, std::ostream* os) { *os << '"' << a.version << '"'; }
};

std::string UnusableText(const std::string& text) {
  return "unusable version text: TEXT \"" + text + "\" is not four numbers from 0 to 9999 separated by full stops\n";
}

class HostAnswerTest : public ::testing::TestWithParam<Answer> {};

TEST_P(HostAnswerTest, PrintsTheAnswerAndExitsWithItsStatus) {
  const Answer& a = GetParam();
  const Result result = RunHost({"version", a.version, "--registry", kExample});
  EXPECT_EQ(result.status, a.status);
  EXPECT_EQ(result.out, a.out);
  EXPECT_EQ(result.err, "");
}

// The example registers the CSP at 2.1.0.5.
INSTANTIATE_TEST_SUITE_P(Example, HostAnswerTest,
                         ::testing::Values(Answer{"2.1.0.6", "newer: install or update\n", 0},
                                           Answer{"10.0.0.0", "newer: install or update\n", 0},
                                           Answer{"2.1.0.5", "not newer\n", 1},
                                           Answer{"2.0.99.99", "not newer\n", 1},
                                           Answer{"1.2.3", UnusableText("1.2.3"), 2},
                                           Answer{"", UnusableText(""), 2}));

TEST(Host, ReadsTheRegistryNamedByTheVariable) {
  const Result result = RunHost({"version", "2.1.0.5"}, {std::string("VELMORA_REGISTRY=") + kExample});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "not newer\n");
}

TEST(Host, MalformedRegistryIsOneErrorLineAndNoAnswer) {
  const TempFile registry("REGEDIT4\n[HKLM\\Software]\n\"Image Path\"=\"C:\\dir\"\n");
  const Result result = RunHost({"version", "2.1.0.6", "--registry", registry.path()});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "velmora: malformed registry file " + registry.path() +
                            ", line 3: unknown escape \\d (write \\\\ for a backslash)\n");
}

TEST(Host, MissingRegistryFileIsAnEmptyRegistryWithANote) {
  const Result result = RunHost({"version", "1.0.0.0", "--registry", "/nonexistent/csp.reg"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "newer: install or update\n");
  EXPECT_EQ(result.err, "velmora: note: registry file /nonexistent/csp.reg does not exist: reading an empty registry\n");

  const Result unnamed = RunHost({"version", "1.0.0.0"});
  EXPECT_EQ(unnamed.status, 0);
  EXPECT_EQ(unnamed.err, "");
}

TEST(Host, UsageErrorsAndHelp) {
  EXPECT_EQ(RunHost({}).status, 64);
  EXPECT_EQ(RunHost({"version"}).status, 64);
  EXPECT_EQ(RunHost({"version", "1.0.0.0", "extra"}).status, 64);
  EXPECT_EQ(RunHost({"frobnicate"}).status, 64);
  const Result help = RunHost({"version", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos) << help.out;
  // check reads no registry, so it never exits with the registry's status.
  EXPECT_NE(help.out.find("\n  4   "), std::string::npos) << help.out;
  const Result checkHelp = RunHost({"check", "--help"});
  EXPECT_EQ(checkHelp.status, 0);
  EXPECT_NE(checkHelp.out.find("\n  5   "), std::string::npos) << checkHelp.out;
  EXPECT_EQ(checkHelp.out.find("\n  4   "), std::string::npos) << checkHelp.out;
}

// The library is looked for beside the program, not on a search path.
TEST(Host, LibraryMissingBesideTheProgram) {
  char folderTemplate[] = "/tmp/velmora-host-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const fs::path folder = folderTemplate;
  const fs::path host = folder / "velmora";
  fs::copy_file(VELMORA_HOST_PATH, host);
  fs::create_symlink(VELMORA_PLATFORM_PATH, folder / fs::path(VELMORA_PLATFORM_PATH).filename());

  const Result result = RunProgram(host.string(), {"version", "1.0.0.0"});
  fs::remove_all(folder);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("cannot load " + host.parent_path().string() + "/libVelmora.so"), std::string::npos)
      << result.err;
}

TEST(Host, CheckFindsTheTokensOfTheExampleWorld) {
  const Result result = RunHost({"check", "--world", kExampleWorld});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "token present\n");
  EXPECT_EQ(result.err, "");
}

TEST(Host, CheckWithoutTokensSaysSo) {
  const TempFile world(R"({"tokens": [{"name": "ACME_TOKEN"}]})");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check"}, std::vector<std::string>{"check", "--world", world.path()}}) {
    const Result result = RunHost(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "no token\n");
  }
}

TEST(Host, CheckLogPrintsTheDebugLinesOfTheRun) {
  const Result result = RunHost({"check", "--world", kExampleWorld, "--log"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("] " + std::string(12, ' ') + "g_szFilter:KDXCSP_52_73_2G,szInfo:ACME_TOKEN\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.substr(result.out.size() - 14), "token present\n");
  EXPECT_EQ(RunHost({"check", "--world", kExampleWorld}).out.find("g_szFilter"), std::string::npos);
}

TEST(Host, MalformedWorldIsOneErrorLineAndNoAnswer) {
  const TempFile world("{\"tokens\": [\n  {\"transport\": \"usb\"}]}");
  const Result result = RunHost({"check", "--world", world.path()});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("velmora: world file not loaded: " + world.path() + ":2: ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_EQ(RunHost({"version", "1.0.0.0", "--world", world.path()}).status, 5);

  // The world of the environment: the platform library writes its one line.
  const Result fromVariable = RunHost({"check"}, {"VELMORA_WORLD=" + world.path()});
  EXPECT_EQ(fromVariable.status, 5);
  EXPECT_EQ(fromVariable.out, "");
  EXPECT_EQ(fromVariable.err.rfind(world.path() + ":2: ", 0), 0u) << fromVariable.err;
  EXPECT_EQ(std::count(fromVariable.err.begin(), fromVariable.err.end(), '\n'), 1);
  const Result unreadable = RunHost({"check", "--world", "/nonexistent/world.json"});
  EXPECT_EQ(unreadable.status, 5);
  EXPECT_EQ(unreadable.err.rfind("velmora: world file not loaded: /nonexistent/world.json: cannot be read", 0), 0u)
      << unreadable.err;
}

TEST(Host, VersionReadsTheRegistryOfTheWorld) {
  const Result result = RunHost({"version", "2.1.0.5", "--world", kExampleWorld});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "not newer\n");
}

}  // namespace
