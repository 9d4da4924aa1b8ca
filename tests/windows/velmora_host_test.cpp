// velmora.exe run as a script would run it, with Velmora.dll beside it: the
// answers and exit statuses, the debug-output lines of check --log from the
// system's channel, and no option of the stand-in's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "csp_key.h"
#include "process_start.h"
#include "program_folder.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::kCspKeyPath;
using testing_support::ProgramFolder;

struct Result {
  // Keeps this value when the program could not be started, which matches none of the statuses the
  // tests expect.
  DWORD status = ~0u;
  std::string out;
  std::string err;
};

std::string TempPath(const char* prefix) {
  char folder[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  // With 0 as its number, GetTempFileNameA picks an unused name and also creates the file, which
  // the caller has to delete. Empty when either call fails.
  if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, prefix, 0, path) == 0) return {};
  return path;
}

std::string ReadAndDelete(const std::string& path) {
  std::string text;
  {
    // Binary mode keeps "\r\n" as the program wrote it, which the expected texts spell out. The
    // block closes the stream first, since an open file could hinder the deletion.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    text = contents.str();
  }
  DeleteFileA(path.c_str());
  return text;
}

HANDLE InheritableFile(const std::string& path) {
  // The TRUE makes the handle inheritable. Without it the child process could not write through
  // the handle it is given as its output.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

// Runs program with args, stdout and stderr into files of their own.
Result RunProgram(const std::string& program, const std::vector<std::string>& args) {
  std::string command = "\"" + program + "\"";
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  const std::string outPath = TempPath("out"), errPath = TempPath("err");
  HANDLE out = InheritableFile(outPath), err = InheritableFile(errPath);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  Result result;
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      testing_support::StartProcess(command, TRUE, 0, startup, process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  result.out = ReadAndDelete(outPath);
  result.err = ReadAndDelete(errPath);
  return result;
}

Result RunHost(const std::vector<std::string>& args) { return RunProgram(ProgramFolder() + "velmora.exe", args); }

TEST(Host, UsageErrorsAndTheStandInsOptions) {
  // From no command at all, through a missing or unknown one, to --registry and --world with
  // otherwise complete commands. Each must end with 64 and leave stdout empty, so that a script
  // reading the answer gets none.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"version"},
      {"frobnicate"},
      {"version", "1.0.0.0", "--registry", "csp.reg"},
      {"version", "1.0.0.0", "--world", "world.json"},
      {"check", "--world", "world.json"},
  };
  for (const auto& args : wrong) {
    const Result result = RunHost(args);
    EXPECT_EQ(result.status, 64u) << testing::PrintToString(args);
    EXPECT_EQ(result.out, "") << testing::PrintToString(args);
  }
  for (const char* command : {"version", "check"}) {
    const Result help = RunHost({command, "--help"});
    EXPECT_EQ(help.status, 0u);
    // The line break and indentation tie the match to an entry in the list of exit statuses. The
    // same pattern below shows that 4 and 5 have no entry.
    EXPECT_THAT(help.out, HasSubstr("\n  3   Velmora.dll could not be loaded from the folder of this program"));
    EXPECT_THAT(help.out, Not(HasSubstr("--registry")));
    EXPECT_THAT(help.out, Not(HasSubstr("--world")));
    EXPECT_THAT(help.out, Not(HasSubstr("\n  4   ")));
    EXPECT_THAT(help.out, Not(HasSubstr("\n  5   ")));
  }
}

// The CSP registration of the real registry while it lives.
class CspRegistration {
 public:
  // A constructor cannot return a failure, so the tests ask ok() before they rely on the values.
  // The three values are written in one chain that stops at the first failure.
  explicit CspRegistration(const char* version) {
    HKEY key = nullptr;
    ok_ = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCspKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
          ERROR_SUCCESS;
    if (!ok_) return;
    const BYTE signature[] = {1, 2, 3};
    const char imagePath[] = "kdxcsp.dll";
    // The sizes of the string values count the terminating null, as REG_SZ data requires: sizeof
    // includes it for the array, and the version adds 1 to strlen.
    ok_ = RegSetValueExA(key, "Signature", 0, REG_BINARY, signature, sizeof signature) == ERROR_SUCCESS &&
          RegSetValueExA(key, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(imagePath), sizeof imagePath) ==
              ERROR_SUCCESS &&
          RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                         static_cast<DWORD>(std::strlen(version) + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  // Runs even when a test stops at a failed ASSERT, so no registration is left for the tests after
  // it, which would otherwise see an installed version.
  ~CspRegistration() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kCspKeyPath); }
  CspRegistration(const CspRegistration&) = delete;
  CspRegistration& operator=(const CspRegistration&) = delete;

  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

TEST(Host, VersionAnswersFromTheRealRegistry) {
  const CspRegistration csp("2.1.0.5");
  ASSERT_TRUE(csp.ok());
  struct Case {
    const char* text;
    DWORD status;
    const char* out;
  };
  for (const Case& c : {Case{"2.1.0.6", 0, "newer: install or update\r\n"}, Case{"2.1.0.5", 1, "not newer\r\n"},
                        Case{"1.2.3", 2,
                             "unusable version text: TEXT \"1.2.3\" is not four numbers from 0 to 9999 separated by "
                             "full stops\r\n"}}) {
    const Result result = RunHost({"version", c.text});
    EXPECT_EQ(result.status, c.status) << c.text;
    EXPECT_THAT(result.out, StartsWith(c.out)) << c.text;
    EXPECT_THAT(result.out, HasSubstr("\r\n  installed version: 2.1.0.5 (the registry, HKEY_LOCAL_MACHINE\\")) << c.text;
    EXPECT_EQ(result.err, "") << c.text;
  }
}

TEST(Host, UnusableInstalledVersionIsNamed) {
  const CspRegistration csp("3.0");
  ASSERT_TRUE(csp.ok());
  const Result result = RunHost({"version", "2.1.0.5"});
  EXPECT_EQ(result.status, 2u);
  EXPECT_THAT(result.out, StartsWith(std::string("unusable installed version: \"3.0\" (the registry, HKEY_LOCAL_MACHINE\\") +
                                     "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\KDXCSP_52_73_2G, value Version)\r\n"));
}

TEST(Host, VersionAndUnknownCommand) {
  const Result version = RunHost({"--version"});
  EXPECT_EQ(version.status, 0u);
  EXPECT_THAT(version.out, testing::MatchesRegex("velmora \\d+\\.\\d+\\.\\d+\r\n"));
  const Result bogus = RunHost({"bogus"});
  EXPECT_EQ(bogus.status, 64u);
  EXPECT_THAT(bogus.err, StartsWith("velmora: unknown command 'bogus'\r\nCommands:\r\n"));
  EXPECT_THAT(bogus.err, HasSubstr("devices"));
}

// The devices come from the real setupapi and hid: Wine offers no token, so
// none is kept; the key check's lines come through the system's channel.
TEST(Host, DevicesThroughTheSystemsDeviceInterfaces) {
  const Result listed = RunHost({"devices", "--json"});
  EXPECT_EQ(listed.status, 0u);
  EXPECT_EQ(listed.err, "");
  EXPECT_THAT(listed.out, StartsWith("{\"schema\": 1, \"devices\": ["));
  EXPECT_THAT(listed.out, Not(HasSubstr("\"kept\": true")));
  const Result examined = RunHost({"devices", "--examine"});
  EXPECT_EQ(examined.status, 1u);
  EXPECT_EQ(examined.err, "");
  EXPECT_THAT(examined.out, EndsWith("no token\r\n"));
  const Result check = RunHost({"check", "--json", "--log"});
  EXPECT_EQ(check.status, 1u);
  EXPECT_THAT(check.out, StartsWith("{\"schema\": 1, \"present\": false, \"answer\": \"no token\", \"lines\": [\""));
  EXPECT_THAT(check.out, HasSubstr("THidTSP::EnumDevice]\""));
}

// Wine has no token of the family; the library's lines come from the
// system's debug-output channel, all of them before the answer.
TEST(Host, CheckAndItsDebugLines) {
  const Result quiet = RunHost({"check"});
  EXPECT_EQ(quiet.status, 1u);
  EXPECT_EQ(quiet.out, "no token\r\n");
  EXPECT_EQ(quiet.err, "");

  const Result logged = RunHost({"check", "--log"});
  EXPECT_EQ(logged.status, 1u);
  EXPECT_EQ(logged.err, "");
  EXPECT_THAT(logged.out, HasSubstr("THidTSP::EnumDevice]\r\n"));
  // The last debug line ends with "]" and the answer follows it directly, so no line may arrive
  // after the answer.
  EXPECT_THAT(logged.out, EndsWith("]\r\nno token\r\n"));
}

// The library is looked for beside the program, not on a search path.
TEST(Host, LibraryMissingBesideTheProgram) {
  // Used for its unique name only: the file is deleted and a folder is created under the same
  // name.
  const std::string file = TempPath("vh");
  ASSERT_FALSE(file.empty());
  DeleteFileA(file.c_str());
  ASSERT_TRUE(CreateDirectoryA(file.c_str(), nullptr)) << GetLastError();
  const std::string folder = file + "\\";
  const std::string host = folder + "velmora.exe";
  // Only the program is copied, so the new folder holds no Velmora.dll. The original folder still
  // has one, which must not be picked up.
  ASSERT_TRUE(CopyFileA((ProgramFolder() + "velmora.exe").c_str(), host.c_str(), TRUE)) << GetLastError();

  const Result result = RunProgram(host, {"check", "--log"});
  // Cleaned up before the checks. The program goes first, because RemoveDirectoryA removes only an
  // empty folder.
  DeleteFileA(host.c_str());
  RemoveDirectoryA(file.c_str());
  EXPECT_EQ(result.status, 3u);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, StartsWith("velmora: cannot load " + folder + "Velmora.dll: "));
  // 126 is ERROR_MOD_NOT_FOUND, the loader's answer for a missing file, as opposed to one that is
  // present but cannot be loaded as a library.
  EXPECT_THAT(result.err, HasSubstr("(error 126)"));
}

}  // namespace
