// The velmora host, run as a subprocess as a script would run it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host_run.h"
#include "velmora/version.h"

namespace {

using testing_support::host::Result;
using testing_support::host::RunHost;
using testing_support::host::RunProgram;
using testing_support::TempFile;
namespace fs = std::filesystem;

constexpr char kExample[] = VELMORA_SOURCE_DIR "/examples/csp-installed.reg";
constexpr char kExampleWorld[] = VELMORA_SOURCE_DIR "/examples/world.json";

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
  EXPECT_EQ(result.out.rfind(a.out, 0), 0u) << result.out;
  EXPECT_NE(result.out.find("\n  this version:      " + std::string(a.version) + "\n  installed version: 2.1.0.5 (registry file "),
            std::string::npos)
      << result.out;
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
  EXPECT_EQ(result.out.rfind("not newer\n", 0), 0u) << result.out;
}

TEST(Host, MalformedRegistryIsOneErrorLineAndNoAnswer) {
  const TempFile registry("REGEDIT4\n[HKLM\\Software]\n\"Image Path\"=\"C:\\dir\"\n");
  const Result result = RunHost({"version", "2.1.0.6", "--registry", registry.path()});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "velmora: " + registry.path() + ":3: unknown escape \\d (write \\\\ for a backslash)\n");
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
    EXPECT_EQ(result.err, "velmora: " + c.line + "\n");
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

struct Words {
  std::vector<std::string> args;
  int status;
  std::string out;  // a part of stdout ("" for an empty stdout)
  std::string err;  // a part of stderr ("" for an empty stderr)
  friend void PrintTo(const Words& w, std::ostream* os) {
    for (const std::string& arg : w.args) *os << arg << ' ';
  }
};

class HostWordsTest : public ::testing::TestWithParam<Words> {};

TEST_P(HostWordsTest, SaysWhatItDoesAndExitsWithItsStatus) {
  const Words& w = GetParam();
  const Result result = RunHost(w.args);
  EXPECT_EQ(result.status, w.status);
  if (w.out.empty()) EXPECT_EQ(result.out, "");
  else EXPECT_NE(result.out.find(w.out), std::string::npos) << result.out;
  if (w.err.empty()) EXPECT_EQ(result.err, "");
  else EXPECT_NE(result.err.find(w.err), std::string::npos) << result.err;
}

const char kCommandList[] = "Commands:\n  check ";

INSTANTIATE_TEST_SUITE_P(
    CommandLines, HostWordsTest,
    ::testing::Values(Words{{"--version"}, 0, "velmora " VELMORA_VERSION_STRING "\n", ""},
                      Words{{"--versoin"}, 64, "",
                            "velmora: unknown option --versoin (did you mean --version?)\nvelmora: see velmora --help\n"},
                      Words{{"", "--bogus"}, 64, "", "velmora: A subcommand is required\n"},
                      Words{{"check", "--wrold", "x"}, 64, "",
                            "velmora: unknown option --wrold (did you mean --world?)\nvelmora: see velmora check --help\n"},
                      Words{{"devices", "--json", "--xyzzy"}, 64, "{\"schema\": 1, \"error\": {\"status\": 64, ",
                            "velmora: unknown option --xyzzy\n"},
                      Words{{"devices", "--watch", "--examine"}, 64, "", "velmora: --watch and --examine cannot"},
                      Words{{"check"}, 1, "no token\n", "velmora: this build sees only simulated devices, and no world"},
                      Words{{"version", "2.1.0.6"}, 0,
                            "newer: install or update\n  this version:      2.1.0.6\n"
                            "  installed version: no CSP recorded (no registry file, HKEY_LOCAL_MACHINE\\",
                            ""},
                      Words{{"help"}, 0, "devices", ""},
                      Words{{"bogus"}, 64, "", std::string("velmora: unknown command 'bogus'\n") + kCommandList},
                      Words{{"bogus", "--version"}, 64, "", "velmora: unknown command 'bogus'\n"},
                      Words{{}, 64, "", "A subcommand is required"},
                      Words{{"devices", "--help"}, 0, "--examine", ""},
                      Words{{"devices", "--world", VELMORA_SOURCE_DIR "/tests/clients/empty-world.json"}, 0,
                            "no HID, disk or CD-ROM device present\n", ""},
                      Words{{"check", "--bogus"}, 64, "", "--bogus"},
                      Words{{"version", "1.2.3", "--registry", kExample}, 2, "TEXT \"1.2.3\" is not four numbers", ""},
                      Words{{"version", "10000.0.0.0", "--registry", kExample}, 2, "TEXT \"10000.0.0.0\"", ""}));

// A recorded version that is not one: the installed side is named, with the
// registry file and the value's text.
TEST(Host, UnusableInstalledVersionNamesTheRegistryFileAndTheValue) {
  const TempFile registry(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\KDXCSP_52_73_2G]\n"
      "\"Image Path\"=\"x\"\n\"Signature\"=hex:01\n\"Version\"=\"3.0\"\n");
  const Result result = RunHost({"version", "2.1.0.5", "--registry", registry.path()});
  EXPECT_EQ(result.status, 2);
  const std::string where = "(registry file " + registry.path() +
                            ", HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Cryptography\\Defaults\\Provider\\"
                            "KDXCSP_52_73_2G, value Version)\n";
  EXPECT_EQ(result.out, "unusable installed version: \"3.0\" " + where + "  this version:      2.1.0.5\n"
                        "  installed version: 3.0 " + where);
}

// After cmake --install the program is in PREFIX/bin and the library in
// PREFIX/lib.
TEST(Host, FindsTheLibraryInLibBesideItsFolder) {
  char folderTemplate[] = "/tmp/velmora-prefix-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const fs::path prefix = folderTemplate;
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib");
  const fs::path host = prefix / "bin" / "velmora";
  fs::copy_file(VELMORA_HOST_PATH, host);
  fs::create_symlink(VELMORA_PLATFORM_PATH, prefix / "lib" / fs::path(VELMORA_PLATFORM_PATH).filename());
  fs::create_symlink(VELMORA_HOST_LIBRARY_PATH, prefix / "lib" / fs::path(VELMORA_HOST_LIBRARY_PATH).filename());
  fs::create_symlink(fs::path(VELMORA_PLATFORM_PATH).parent_path() / "libVelmora.so", prefix / "lib" / "libVelmora.so");

  const Result result = RunProgram(host.string(), {"version", "2.1.0.5", "--registry", kExample});
  fs::remove_all(prefix);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out.rfind("not newer\n", 0), 0u) << result.out;
}

// Each library is looked for beside the program, not on a search path: the
// platform library, the host's own and the token library, each missing in
// turn, is the same one line and status 3, each path said once.
TEST(Host, LibraryMissingBesideTheProgram) {
  const std::vector<fs::path> libraries = {VELMORA_PLATFORM_PATH, VELMORA_HOST_LIBRARY_PATH,
                                           fs::path(VELMORA_PLATFORM_PATH).parent_path() / "libVelmora.so"};
  for (size_t missing = 0; missing < libraries.size(); ++missing) {
    char folderTemplate[] = "/tmp/velmora-host-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const fs::path folder = folderTemplate;
    const fs::path host = folder / "velmora";
    fs::copy_file(VELMORA_HOST_PATH, host);
    for (size_t i = 0; i < missing; ++i) fs::create_symlink(libraries[i], folder / libraries[i].filename());

    const Result result = RunProgram(host.string(), {"version", "1.0.0.0"});
    fs::remove_all(folder);
    const std::string name = libraries[missing].filename().string();
    EXPECT_EQ(result.status, 3) << name;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "velmora: cannot load " + folder.string() + "/" + name +
                              ": cannot open shared object file: No such file or directory; nor " +
                              folder.parent_path().string() + "/lib/" + name +
                              ": cannot open shared object file: No such file or directory\n");
  }
}

// Output that cannot be written is an error of its own, not a silent loss.
TEST(Host, WriteErrorOnStdoutIsStatus74) {
  for (const char* option : {"--log", "--watch"}) {
    const char* command = std::string(option) == "--log" ? "check" : "devices";
    const TempFile err("");
    const int full = open("/dev/full", O_WRONLY);
    const int errors = open(err.path().c_str(), O_WRONLY);
    ASSERT_GE(full, 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(full, STDOUT_FILENO);
      dup2(errors, STDERR_FILENO);
      execl(VELMORA_HOST_PATH, "velmora", command, option, "--world", kExampleWorld, nullptr);
      _exit(127);
    }
    close(full);
    close(errors);
    EXPECT_EQ(testing_support::WaitForProgram(child), 74) << command;
    EXPECT_EQ(testing_support::ReadWholeFile(err.path()), "velmora: cannot write the output: No space left on device\n");
  }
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
  EXPECT_EQ(result.err, "velmora: /nonexistent/of-world.reg: cannot be read (No such file or directory)\n");
}

TEST(Host, VersionReadsTheRegistryOfTheWorld) {
  const Result result = RunHost({"version", "2.1.0.5", "--world", kExampleWorld});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.rfind("not newer\n", 0), 0u) << result.out;
}

}  // namespace
