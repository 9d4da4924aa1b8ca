// The velmora host, run as a subprocess as a script would run it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_file.h"

namespace {

using testing_support::TempFile;
namespace fs = std::filesystem;

constexpr char kExample[] = VELMORA_SOURCE_DIR "/examples/csp-installed.reg";
constexpr char kExampleWorld[] = VELMORA_SOURCE_DIR "/examples/world.json";

using Result = testing_support::ProgramResult;
using testing_support::RunProgram;

Result RunHost(const std::vector<std::string>& args, const std::vector<std::string>& variables = {}) {
  return RunProgram(VELMORA_HOST_PATH, args, variables);
}

struct Answer {
  const char* version;
  const char* out;
  int status;
  friend void PrintTo(const Answer& a, std::ostream* os) { *os << '"' << a.version << '"'; }
};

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
                                           Answer{"1.2.3", "unusable version text\n", 2},
                                           Answer{"", "unusable version text\n", 2}));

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
  EXPECT_EQ(result.err, registry.path() + ":3: unknown escape \\d (write \\\\ for a backslash)\n");
}

// A named registry file that cannot be read is no answer, named by the
// option or by the variable; with none named the registry is empty.
TEST(Host, UnreadableRegistryIsOneErrorLineAndNoAnswer) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> variables;
    std::string line;
  };
  const std::string folder = fs::temp_directory_path().string();
  const std::vector<Case> cases = {
      {{"--registry", "/nonexistent/csp.reg"}, {}, "/nonexistent/csp.reg: cannot be read (No such file or directory)"},
      {{}, {"VELMORA_REGISTRY=/nonexistent/csp.reg"}, "/nonexistent/csp.reg: cannot be read (No such file or directory)"},
      {{"--registry", "/dev/zero"}, {}, "/dev/zero: is not a regular file (a device)"},
      {{}, {"VELMORA_REGISTRY=/dev/urandom"}, "/dev/urandom: is not a regular file (a device)"},
      {{"--registry", folder}, {}, folder + ": is a folder, not a file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"version", "1.0.0.0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result result = RunHost(args, c.variables);
    EXPECT_EQ(result.status, 4) << c.line;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.line + "\n");
  }
  const Result unnamed = RunHost({"version", "1.0.0.0"});
  EXPECT_EQ(unnamed.status, 0);
  EXPECT_EQ(unnamed.err, "");
}

TEST(Host, EmptyFileOptionsAreRefused) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"version", "1.0.0.0", "--registry", ""},
                                               std::vector<std::string>{"version", "1.0.0.0", "--world", ""},
                                               std::vector<std::string>{"check", "--world", ""}}) {
    const Result result = RunHost(args);
    EXPECT_EQ(result.status, 64) << args[2];
    EXPECT_NE(result.err.find(args[2] + ": must not be empty"), std::string::npos) << result.err;
  }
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

// What is not a regular file is never read, however long it would go on.
TEST(Host, WorldThatIsNoFileIsOneErrorLine) {
  const std::string folder = fs::temp_directory_path().string();
  for (const auto& [world, why] : {std::pair<std::string, std::string>{folder, "is a folder, not a file"},
                                   std::pair<std::string, std::string>{"/dev/zero", "is not a regular file (a device)"}}) {
    const Result result = RunHost({"check", "--world", world});
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.err, "velmora: world file not loaded: " + world + ": " + why + "\n");
    const Result fromVariable = RunHost({"check"}, {"VELMORA_WORLD=" + world});
    EXPECT_EQ(fromVariable.status, 5);
    EXPECT_EQ(fromVariable.err, world + ": " + why + "\n");
  }
}

TEST(Host, RegistryOfTheWorldThatCannotBeReadIsOneErrorLine) {
  const TempFile world(R"({"registry": "/nonexistent/of-world.reg"})");
  const Result result = RunHost({"version", "2.1.0.5", "--world", world.path()});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, "/nonexistent/of-world.reg: cannot be read (No such file or directory)\n");
}

TEST(Host, VersionReadsTheRegistryOfTheWorld) {
  const Result result = RunHost({"version", "2.1.0.5", "--world", kExampleWorld});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "not newer\n");
}

}  // namespace
