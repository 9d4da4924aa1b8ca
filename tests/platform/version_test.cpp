/*
 * Checks the Windows version as told by GetVersionExA and by RtlGetNtVersionNumbers in ntdll,
 * which disagree by default. Query prepares the record for most GetVersionExA calls. Tests that
 * change the answers use the fixture, which resets them after each test, even one that an ASSERT
 * ended early.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "standin/system.h"
#include "win32/kernel32.h"
#include "win32/ntdll.h"

namespace {

class Version : public ::testing::Test {
 protected:
  void TearDown() override { standin::ResetSystem(); }
};

// The buffer is the full extended record whatever size is claimed, so a wrong size can be tried
// without an overrun. The 'x' fill shows whether the call itself wrote the service pack text.
BOOL Query(DWORD size, OSVERSIONINFOEXA* info) {
  *info = {};
  std::memset(info->szCSDVersion, 'x', sizeof info->szCSDVersion);
  info->dwOSVersionInfoSize = size;
  return GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(info));
}

TEST(VersionDefaults, CurrentWindows10WithoutManifest) {
  OSVERSIONINFOEXA info;
  ASSERT_TRUE(Query(sizeof(OSVERSIONINFOEXA), &info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  // GetVersionExA reports 6.2.9200 to a program whose manifest does not declare a later Windows.
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 2u);
  EXPECT_EQ(info.dwBuildNumber, 9200u);
  EXPECT_EQ(info.szCSDVersion[0], '\0');

  HMODULE ntdll = LoadLibraryA("ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  auto numbers = reinterpret_cast<RtlGetNtVersionNumbers_t>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  ASSERT_NE(numbers, nullptr);
  DWORD major = 0, minor = 1, build = 0;
  numbers(&major, &minor, &build);
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(minor, 0u);
  // The low 16 bits, 0x4A65, are build 19045; the top bits are flags, to be masked off before
  // comparing builds.
  EXPECT_EQ(build, 0xF0004A65u);
  numbers(nullptr, nullptr, nullptr);  // each number is optional
  FreeLibrary(ntdll);
}

TEST_F(Version, OnlyTheTwoRecordSizesAreAccepted) {
  const struct {
    DWORD size;
    bool extendedForm;
    bool accepted;
  } cases[] = {
      {156, true, true},  {148, true, true},  {156, false, false}, {148, false, true},
      {0, true, false},   {147, true, false}, {157, true, false},  {152, true, false},
  };
  for (const auto& c : cases) {
    standin::SetVersionExAnswer({1, 4, 10, 2222}, c.extendedForm);
    OSVERSIONINFOEXA info;
    // Cleared so that the error of an earlier case cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(Query(c.size, &info), c.accepted ? TRUE : FALSE) << c.size << " " << c.extendedForm;
    if (c.accepted) {
      EXPECT_EQ(info.dwPlatformId, 1u);
      EXPECT_EQ(info.dwMinorVersion, 10u);
      EXPECT_EQ(info.dwBuildNumber, 2222u);
      EXPECT_EQ(info.dwOSVersionInfoSize, c.size);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
  }
}

TEST_F(Version, PlainRecordLeavesTheBytesBehindItAlone) {
  OSVERSIONINFOEXA info;
  std::memset(&info, 0xAB, sizeof info);
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)));
  // This field starts at byte 148, the first one behind the plain record.
  EXPECT_EQ(info.wServicePackMajor, 0xABABu);
  EXPECT_EQ(info.wReserved, 0xABu);
}

TEST_F(Version, FailingQueryAndMissingNtdll) {
  standin::SetVersionExFails();
  OSVERSIONINFOEXA info;
  EXPECT_FALSE(Query(sizeof(OSVERSIONINFOEXA), &info));
  EXPECT_FALSE(Query(sizeof(OSVERSIONINFOA), &info));
  EXPECT_FALSE(GetVersionExA(nullptr));

  // First the module loads but lacks the export, then the module itself cannot be loaded.
  standin::SetNtVersionNumbersExported(false);
  HMODULE ntdll = LoadLibraryA("ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  EXPECT_EQ(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"), nullptr);
  FreeLibrary(ntdll);
  standin::SetNtdllPresent(false);
  EXPECT_EQ(LoadLibraryA("ntdll.dll"), nullptr);
}

}  // namespace
