/*
 * Checks GetModuleFileNameA for the host executable, for loaded modules and for a handle that
 * names none. An override can replace the executable's path; it outlives the call that sets it, so
 * the fixture clears it after each test. The size cases build on that fixture and set a short path
 * whose cut forms are easy to spell out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "standin/executable_path.h"
#include "standin/modules.h"
#include "win32/kernel32.h"

namespace {

std::string Windows(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

class ExecutablePath : public ::testing::Test {
 protected:
  void TearDown() override { standin::ClearExecutablePathOverride(); }
};

TEST_F(ExecutablePath, NullModuleIsTheHostExecutableInWindowsForm) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // The expected path is read from the running process, so the test holds wherever its binary
  // lies.
  const std::string expected = Windows(std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(path, expected);
  EXPECT_EQ(length, expected.size());
}

TEST_F(ExecutablePath, OverrideTakesEitherSeparatorAndCanBeCleared) {
  standin::SetExecutablePathOverride("/opt/app\\bin/velmora");
  char path[MAX_PATH] = {};
  // The result leaves out the terminator: 4 + 4 + 4 + 8 characters for the four components with
  // their separators.
  EXPECT_EQ(GetModuleFileNameA(nullptr, path, MAX_PATH), 20u);
  EXPECT_STREQ(path, "\\opt\\app\\bin\\velmora");
  standin::ClearExecutablePathOverride();
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  EXPECT_STRNE(path, "\\opt\\app\\bin\\velmora");
}

struct SizeCase {
  DWORD size;
  DWORD result;
  const char* text;  // what the area holds afterwards
  DWORD error;       // last error, when the call sets one
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << "size " << c.size; }
};

class ModuleFileNameSizes : public ExecutablePath, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ModuleFileNameSizes, CutsAndTerminatesWhatDoesNotFit) {
  standin::SetExecutablePathOverride("/ab/cd");  // "\ab\cd": 6 characters
  char path[16];
  // Marks 15 bytes and terminates them, so untouched bytes show up in the comparison; with size 0
  // all 15 marks remain.
  std::fill(std::begin(path), std::end(path), '#');
  path[15] = '\0';
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetModuleFileNameA(nullptr, path, GetParam().size), GetParam().result);
  EXPECT_STREQ(path, GetParam().text);
  EXPECT_EQ(GetLastError(), GetParam().error);
}

// Sizes 6 and 7 both return 6, so only the last error tells a cut path from a whole one: size 6
// holds five characters and the terminator, size 7 all six.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleFileNameSizes,
    ::testing::Values(SizeCase{0, 0, "###############", ERROR_INSUFFICIENT_BUFFER},
                      SizeCase{1, 1, "", ERROR_INSUFFICIENT_BUFFER},
                      SizeCase{6, 6, "\\ab\\c", ERROR_INSUFFICIENT_BUFFER},
                      SizeCase{7, 6, "\\ab\\cd", ERROR_SUCCESS}));

FARPROC NoExports(const char*) { return nullptr; }

TEST(ModuleFileName, LoadedModulesAndUnknownHandles) {
  // A library from the system, whose folder varies, so only the leading backslash and the last
  // component are checked.
  HMODULE libc = LoadLibraryA("libc.so.6");
  ASSERT_NE(libc, nullptr);
  char path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(libc, path, MAX_PATH), 0u);
  const std::string text(path);
  EXPECT_EQ(text.front(), '\\');
  EXPECT_EQ(text.substr(text.rfind('\\') + 1), "libc.so.6");
  FreeLibrary(libc);

  standin::RegisterBuiltinModule("modulefiletest.dll", &NoExports);
  HMODULE builtin = LoadLibraryA("modulefiletest.dll");
  // A built-in reports its bare registered name, 18 characters, with no folder.
  EXPECT_EQ(GetModuleFileNameA(builtin, path, MAX_PATH), 18u);
  EXPECT_STREQ(path, "modulefiletest.dll");
  FreeLibrary(builtin);

  int notAModule = 0;
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&notAModule), path, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
