#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "api/Velmora/version_check.h"
#include "standin/debug_output.h"
#include "standin/registry.h"
#include "support/temp_file.h"
#include "support/unprivileged.h"
#include "support/version_cases.h"
#include "velmora/velmora.h"

namespace {

using testing_support::TempFile;

constexpr char kCspKey[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\KDXCSP_52_73_2G]\n";
constexpr char kSignatureAndPath[] = "\"Signature\"=hex:01,02,03\n\"Image Path\"=\"kdxcsp.dll\"\n";

// A registry with the CSP key holding the given value lines; no key at all when values is null.
std::string Registry(const char* values) {
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]\n";
  if (values != nullptr) text += std::string(kCspKey) + values;
  return text;
}

// The bytes of text as .reg hex data: "32,2e,31".
std::string HexList(const std::string& text) {
  std::string list;
  for (unsigned char c : text) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02x", list.empty() ? "" : ",", c);
    list += pair;
  }
  return list;
}

std::string Installed(const char* version) {
  return Registry((std::string(kSignatureAndPath) + "\"Version\"=\"" + version + "\"\n").c_str());
}

class VersionTest : public ::testing::Test {
 protected:
  void Use(const std::string& text, mode_t mode = 0644) {
    file_ = std::make_unique<TempFile>(text, mode);
    standin::SetRegistryFile(file_->path());
    ASSERT_EQ(standin::RegistryError(), std::nullopt);
  }

  std::string ReadInstalled() {
    // Zeroed first, so that a read which stores nothing comes back as an empty string; strnlen
    // keeps the copy inside the array.
    char version[kInstalledVersionSize] = {};
    ReadCspRegistry(version);
    return std::string(version, strnlen(version, sizeof version));
  }

  std::unique_ptr<TempFile> file_;
};

using testing_support::VersionCase;

class VersionComparisonTest : public VersionTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionComparisonTest, Answers) {
  const VersionCase& c = GetParam();
  Use(c.installed == nullptr ? Registry(nullptr) : Installed(c.installed));
  // Starts after Use, so that the lines caught come from the comparison itself.
  standin::DebugCapture capture;
  EXPECT_EQ(KDX_Velmora(c.caller), c.expected);
  EXPECT_TRUE(capture.Lines().empty()) << "the comparison writes no log line";
}

INSTANTIATE_TEST_SUITE_P(Installed2105, VersionComparisonTest, ::testing::ValuesIn(testing_support::kInstalled2105Cases));
INSTANTIATE_TEST_SUITE_P(CallerText, VersionComparisonTest, ::testing::ValuesIn(testing_support::kCallerTextCases));
INSTANTIATE_TEST_SUITE_P(Normalised, VersionComparisonTest, ::testing::ValuesIn(testing_support::kNormalisedCases));
INSTANTIATE_TEST_SUITE_P(InstalledText, VersionComparisonTest,
                         ::testing::ValuesIn(testing_support::kInstalledTextCases));

TEST_F(VersionTest, NullTextIsUnusableWithOrWithoutCsp) {
  Use(Installed("2.1.0.5"));
  EXPECT_EQ(KDX_Velmora(nullptr), -1);
  Use(Registry(nullptr));
  EXPECT_EQ(KDX_Velmora(nullptr), -1);
}

TEST_F(VersionTest, AnyMissingValueLeavesTheVersionUnread) {
  const char* const registrations[] = {
      "\"Image Path\"=\"kdxcsp.dll\"\n\"Version\"=\"9.0.0.0\"\n",
      "\"Signature\"=hex:01\n\"Version\"=\"9.0.0.0\"\n",
      "\"Signature\"=hex:01\n\"Image Path\"=\"kdxcsp.dll\"\n",
  };
  for (const char* values : registrations) {
    Use(Registry(values));
    EXPECT_EQ(ReadInstalled(), "") << values;
    EXPECT_EQ(KDX_Velmora("1.0.0.0"), 1) << values;
  }
}

TEST_F(VersionTest, ValueTypesAreNotChecked) {
  // hex(2) data is UTF-16LE, so 32,00,2e,00 reads as "2."; neither this type nor the numeric
  // Signature stops the read.
  Use(Registry("\"Signature\"=dword:1\n\"Image Path\"=hex(2):6b,00,00,00\n\"Version\"=hex(2):32,00,2e,00,31,00,"
               "2e,00,30,00,2e,00,35,00,00,00\n"));
  EXPECT_EQ(ReadInstalled(), "2.1.0.5");
  EXPECT_EQ(KDX_Velmora("2.1.0.6"), 1);
}

// "Version" without a terminator after a longer "Image Path": only its own bytes count.
TEST_F(VersionTest, VersionEndsWithItsOwnData) {
  Use(Registry(("\"Signature\"=hex:01\n\"Image Path\"=\"ABCDEFG99\"\n\"Version\"=hex:" + HexList("2.1.0.5") + "\n")
                   .c_str()));
  EXPECT_EQ(ReadInstalled(), "2.1.0.5");
  EXPECT_EQ(KDX_Velmora("2.1.0.6"), 1);
}

TEST_F(VersionTest, VersionOf100OrMoreCharactersIsCutTo99) {
  const std::string longVersion = "2.1.0.5" + std::string(150, 'x');
  Use(Installed(longVersion.c_str()));
  // Of the 157 characters, the 99 kept are the seven of the version and 92 of the filler.
  EXPECT_EQ(ReadInstalled(), longVersion.substr(0, 99));
  EXPECT_EQ(KDX_Velmora("2.1.0.5"), 0);
  EXPECT_EQ(KDX_Velmora("2.1.0.6"), 1);
}

TEST_F(VersionTest, VersionFillingTheDataBufferWithoutTerminatorIsCut) {
  const std::string text = "1.2.3.4" + std::string(253, 'x');  // 260 bytes, no NUL
  Use(Registry((std::string(kSignatureAndPath) + "\"Version\"=hex:" + HexList(text) + "\n").c_str()));
  // The data is accepted although it leaves no room for a NUL, so the cut cannot depend on finding
  // one.
  EXPECT_EQ(ReadInstalled(), text.substr(0, 99));
  EXPECT_EQ(KDX_Velmora("1.2.3.4"), 0);
}

TEST_F(VersionTest, ValuesLongerThanTheDataBufferAreUnreadable) {
  Use(Installed(("2.1.0.5" + std::string(252, ' ')).c_str()));  // 259 characters and the NUL: fits
  EXPECT_EQ(KDX_Velmora("2.1.0.4"), 0);
  Use(Installed(("2.1.0.5" + std::string(253, ' ')).c_str()));  // 261 bytes
  EXPECT_EQ(KDX_Velmora("2.1.0.4"), 1);
  // One overlong value is enough: the Signature takes 301 bytes with its NUL, while the Version
  // would fit.
  Use(Registry(("\"Signature\"=\"" + std::string(300, 's') + "\"\n\"Image Path\"=\"p\"\n\"Version\"=\"9.0.0.0\"\n")
                   .c_str()));
  EXPECT_EQ(KDX_Velmora("2.1.0.4"), 1);
}

// The key is opened with all access: a registry the caller may not write counts as no CSP.
TEST_F(VersionTest, KeyWithoutAllAccessCountsAsNoCsp) {
  Use(Installed("2.1.0.5"), 0444);
  const int status = testing_support::RunUnprivileged([] { return KDX_Velmora("1.0.0.0") == 1 ? 0 : 1; });
  EXPECT_EQ(status, 0);
}

}  // namespace
