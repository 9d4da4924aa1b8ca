#include "common/os_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_lines.h"
#include "standin/debug_output.h"
#include "standin/system.h"
#include "win32/kernel32.h"

namespace {

// kNoFunction leaves ntdll loadable but without RtlGetNtVersionNumbers, while kMissing takes away
// the library itself. Both end in class 0 when GetVersionExA says 6.2.
enum class Ntdll { kPresent, kNoFunction, kMissing };

// One system and the answer it must get. GetVersionExA reports 6.2 for later releases too when a
// program does not declare support for them, so the rows from 6.2 up on platform 2 expect ntdll's
// numbers to decide. An empty lines means that nothing may be logged.
struct Row {
  const char* release;
  DWORD platform, major, minor;
  DWORD ntMajor, ntMinor, ntBuild;  // what ntdll reports
  int32_t expected;
  std::vector<std::pair<int, std::string>> lines;
  Ntdll ntdll = Ntdll::kPresent;
  // The row that clears this expects the same class 5 as plain 98, so the class must not depend on
  // the extended record.
  bool extendedForm = true;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.release; }

// Build 19045 is 0x4A65. The row for 10 reports 0xF0004A65 and still expects this text, so the
// upper 16 bits must be gone before logging.
const char kDetail10[] = "dwMajorVersion=10, dwMinorVersion=0,dwBuildNumber=19045";

// ntdll reports 10.0 wherever GetVersionExA alone decides: a row that
// consulted it anyway would log the detail line.
const Row kRows[] = {
    {"Win32s", 0, 3, 10, 10, 0, 19045, 1, {}},
    {"NT 3.51", 2, 3, 51, 10, 0, 19045, 2, {}},
    {"NT 4.0", 2, 4, 0, 10, 0, 19045, 2, {}},
    {"95", 1, 4, 0, 10, 0, 19045, 3, {}},
    {"98", 1, 4, 10, 10, 0, 19045, 5, {}},
    {"98 without the extended record", 1, 4, 10, 10, 0, 19045, 5, {}, Ntdll::kPresent, false},
    {"Me", 1, 4, 90, 10, 0, 19045, 7, {}},
    {"9x, unknown minor", 1, 4, 3, 10, 0, 19045, 0, {}},
    {"9x, major 5", 1, 5, 0, 10, 0, 19045, 0, {}},
    {"2000", 2, 5, 0, 10, 0, 19045, 8, {}},
    {"XP", 2, 5, 1, 10, 0, 19045, 9, {}},
    {"Server 2003", 2, 5, 2, 10, 0, 19045, 10, {}},
    {"later minor of 5", 2, 5, 9, 10, 0, 19045, 10, {}},
    {"Vista", 2, 6, 0, 10, 0, 19045, 11, {}},
    {"7", 2, 6, 1, 10, 0, 19045, 12, {}},
    {"7 without ntdll", 2, 6, 1, 10, 0, 19045, 12, {}, Ntdll::kMissing},
    {"8", 2, 6, 2, 6, 2, 9200, 13, {{2, "dwMajorVersion=6, dwMinorVersion=2,dwBuildNumber=9200"}}},
    {"8.1", 2, 6, 2, 6, 3, 9600, 14, {{2, "dwMajorVersion=6, dwMinorVersion=3,dwBuildNumber=9600"}}},
    {"ntdll 6.4", 2, 6, 2, 6, 4, 9841, 0, {{2, "dwMajorVersion=6, dwMinorVersion=4,dwBuildNumber=9841"}}},
    {"10", 2, 6, 2, 10, 0, 0xF0004A65, 15, {{2, kDetail10}}},
    {"10 reported as 7.0", 2, 7, 0, 10, 0, 19045, 15, {{2, kDetail10}}},
    {"ntdll 5.1", 2, 6, 3, 5, 1, 2600, 0, {{2, "dwMajorVersion=5, dwMinorVersion=1,dwBuildNumber=2600"}}},
    {"above 10",
     2, 6, 2, 11, 0, 0xC0006590, 16,
     {{2, "dwMajorVersion=11, dwMinorVersion=0,dwBuildNumber=26000"},
      {1, "Unknown Windows version, but above Windows 10"}}},
    {"6.2 without RtlGetNtVersionNumbers", 2, 6, 2, 10, 0, 19045, 0, {}, Ntdll::kNoFunction},
    {"6.2 without ntdll", 2, 6, 2, 10, 0, 19045, 0, {}, Ntdll::kMissing},
    {"platform 3", 3, 10, 0, 10, 0, 19045, 0, {{1, "Unknown"}}},
};

class OsVersionTable : public ::testing::TestWithParam<Row> {
 protected:
  void TearDown() override { standin::ResetSystem(); }
};

TEST_P(OsVersionTable, ClassifiesAndLogs) {
  const Row& row = GetParam();
  // Build 1234 differs from the ntdll builds in the table, so a detail line filled from the wrong
  // source would not match.
  standin::SetVersionExAnswer({row.platform, row.major, row.minor, 1234}, row.extendedForm);
  standin::SetNtVersionNumbers(row.ntMajor, row.ntMinor, row.ntBuild);
  standin::SetNtdllPresent(row.ntdll != Ntdll::kMissing);
  standin::SetNtVersionNumbersExported(row.ntdll == Ntdll::kPresent);
  standin::DebugCapture capture;
  EXPECT_EQ(GetOsVersionClass(), row.expected);
  std::vector<std::string> expected;
  for (const auto& [level, text] : row.lines) expected.push_back(testing_support::LogLine(level, text));
  EXPECT_EQ(capture.Lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(EveryRelease, OsVersionTable, ::testing::ValuesIn(kRows));

class OsVersion : public ::testing::Test {
 protected:
  void TearDown() override { standin::ResetSystem(); }
};

TEST_F(OsVersion, DefaultIsWindows10) { EXPECT_EQ(GetOsVersionClass(), 15); }

TEST_F(OsVersion, FailingVersionQueryIsUnclassified) {
  standin::SetVersionExFails();
  standin::DebugCapture capture;
  // Class 0 is also the answer for unknown versions; a failed query differs from platform 3 in
  // logging nothing.
  EXPECT_EQ(GetOsVersionClass(), 0);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(OsVersion, NtNumbersLoseTheBuildsUpperBitsAndReleaseNtdll) {
  // The test holds one reference of its own. If the query kept the one it takes, the second
  // FreeLibrary below would succeed as well.
  HMODULE held = LoadLibraryA("ntdll.dll");
  ASSERT_NE(held, nullptr);
  uint32_t major = 0, minor = 0, build = 0;
  ASSERT_EQ(QueryNtVersionNumbers(&major, &minor, &build), 1);
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(build, 0x4A65u);
  EXPECT_TRUE(FreeLibrary(held));
  EXPECT_FALSE(FreeLibrary(held));  // the query took back its own reference

  // The same balance must hold on the failing path, where ntdll loads but the function is not
  // found.
  standin::SetNtVersionNumbersExported(false);
  held = LoadLibraryA("ntdll.dll");
  EXPECT_EQ(QueryNtVersionNumbers(&major, &minor, &build), 0);
  EXPECT_TRUE(FreeLibrary(held));
  EXPECT_FALSE(FreeLibrary(held));
}

}  // namespace
