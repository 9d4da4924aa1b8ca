// KDX_Velmora against the real registry of a Wine prefix, each case's
// registration imported from .reg files of both forms that regedit exports.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "csp_key.h"
#include "reg_import.h"
#include "support/version_cases.h"
#include "velmora/velmora.h"

namespace {

using testing_support::ImportRegFile;
using testing_support::kCspKeyPath;
#if defined(_WIN64)
using testing_support::kCspKeyPathIn64BitView;
#endif
using testing_support::RegFileForm;
using testing_support::RegString;
using testing_support::VersionCase;

// Valid lines for the cases that are only about Version: without either of these two values the
// version stays unread, as AnyMissingValueLeavesTheVersionUnread checks.
constexpr char kSignatureAndPath[] = "\"Signature\"=hex:01,02,03\n\"Image Path\"=\"kdxcsp.dll\"\n";
constexpr RegFileForm kForms[] = {RegFileForm::kRegedit4, RegFileForm::kUnicode5};

const char* FormName(RegFileForm form) { return form == RegFileForm::kRegedit4 ? "REGEDIT4" : "version 5.00"; }

class RealRegistry : public testing::Test {
 protected:
  void TearDown() override { RemoveCsp(); }

  static void RemoveCsp() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kCspKeyPath); }

  static bool CspKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCspKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  // Replaces the CSP registration by the key with these value lines.
  static void Register(RegFileForm form, const std::string& values) {
    // Importing a .reg file merges into a key that exists, so values of the previous registration
    // would survive and could hide a missing one.
    RemoveCsp();
    ASSERT_FALSE(CspKeyExists());
    // An ASSERT_ macro returns from the function it stands in, hence the void result; a failed
    // import ends Register, not the test that called it.
    ASSERT_EQ(ImportRegFile(form, std::string("[HKEY_LOCAL_MACHINE\\") + kCspKeyPath + "]\n" + values), "");
    ASSERT_TRUE(CspKeyExists());
  }

  static std::string VersionLine(const std::string& version) { return "\"Version\"=" + RegString(version) + "\n"; }
};

class RealRegistryComparison : public RealRegistry, public testing::WithParamInterface<VersionCase> {};

TEST_P(RealRegistryComparison, AnswersWithEitherFileForm) {
  const VersionCase& c = GetParam();
  for (RegFileForm form : kForms) {
    // A null installed version means no key at all, not a key without Version.
    if (c.installed == nullptr) {
      RemoveCsp();
      ASSERT_FALSE(CspKeyExists());
    } else {
      Register(form, kSignatureAndPath + VersionLine(c.installed));
    }
    EXPECT_EQ(KDX_Velmora(c.caller), c.expected) << FormName(form);
  }
}

INSTANTIATE_TEST_SUITE_P(Installed2105, RealRegistryComparison,
                         testing::ValuesIn(testing_support::kInstalled2105Cases));
INSTANTIATE_TEST_SUITE_P(CallerText, RealRegistryComparison, testing::ValuesIn(testing_support::kCallerTextCases));
INSTANTIATE_TEST_SUITE_P(Normalised, RealRegistryComparison, testing::ValuesIn(testing_support::kNormalisedCases));
INSTANTIATE_TEST_SUITE_P(InstalledText, RealRegistryComparison,
                         testing::ValuesIn(testing_support::kInstalledTextCases));

TEST_F(RealRegistry, ValuesLongerThanTheDataBufferAreUnreadable) {
  for (RegFileForm form : kForms) {
    Register(form, kSignatureAndPath + VersionLine("2.1.0.5" + std::string(252, ' ')));  // 259 characters and the NUL
    EXPECT_EQ(KDX_Velmora("2.1.0.4"), 0) << FormName(form);
    // One more blank and the value is no longer read, so the answer turns to 1, the same as
    // without a key.
    Register(form, kSignatureAndPath + VersionLine("2.1.0.5" + std::string(253, ' ')));  // 261 bytes
    EXPECT_EQ(KDX_Velmora("2.1.0.4"), 1) << FormName(form);
    Register(form, "\"Signature\"=" + RegString(std::string(300, 's')) + "\n\"Image Path\"=\"p\"\n" + VersionLine("9.0.0.0"));
    EXPECT_EQ(KDX_Velmora("2.1.0.4"), 1) << FormName(form);
  }
}

TEST_F(RealRegistry, AnyMissingValueLeavesTheVersionUnread) {
  const char* const registrations[] = {
      "\"Image Path\"=\"kdxcsp.dll\"\n\"Version\"=\"9.0.0.0\"\n",
      "\"Signature\"=hex:01\n\"Version\"=\"9.0.0.0\"\n",
      "\"Signature\"=hex:01\n\"Image Path\"=\"kdxcsp.dll\"\n",
  };
  for (const char* values : registrations) {
    Register(RegFileForm::kUnicode5, values);
    EXPECT_EQ(KDX_Velmora("1.0.0.0"), 1) << values;
  }
}

TEST_F(RealRegistry, NoKeyAnswersNewerForEveryValidText) {
  RemoveCsp();
  EXPECT_EQ(KDX_Velmora("0.0.0.0"), 1);
  EXPECT_EQ(KDX_Velmora("2.1.0.5"), 1);
  EXPECT_EQ(KDX_Velmora(nullptr), -1);
}

#if defined(_WIN64)
// The 64-bit DLL answers as the 32-bit one does on the same machine: a key
// in the 64-bit view alone is no CSP, and beside one in the 32-bit view it
// is not read.
class RegistryViews : public RealRegistry {
 protected:
  void TearDown() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kCspKeyPathIn64BitView);
    RealRegistry::TearDown();
  }

  static void RegisterIn64BitView(const std::string& version) {
    ASSERT_EQ(ImportRegFile(RegFileForm::kUnicode5, std::string("[HKEY_LOCAL_MACHINE\\") + kCspKeyPathIn64BitView +
                                                        "]\n" + kSignatureAndPath + VersionLine(version)),
              "");
  }
};

TEST_F(RegistryViews, KeyInThe64BitViewOnlyIsNoCsp) {
  RemoveCsp();
  RegisterIn64BitView("2.1.0.5");
  ASSERT_FALSE(CspKeyExists());
  EXPECT_EQ(KDX_Velmora("2.1.0.5"), 1);
  EXPECT_EQ(KDX_Velmora("2.1.0.4"), 1);
  EXPECT_EQ(KDX_Velmora("a.b.c.d"), -1);
}

TEST_F(RegistryViews, KeyInThe32BitViewIsReadWhateverThe64BitViewHolds) {
  RegisterIn64BitView("9.0.0.0");
  Register(RegFileForm::kUnicode5, kSignatureAndPath + VersionLine("2.1.0.5"));
  EXPECT_EQ(KDX_Velmora("2.1.0.5"), 0);
  EXPECT_EQ(KDX_Velmora("2.1.0.6"), 1);
  RegisterIn64BitView("3.0");
  EXPECT_EQ(KDX_Velmora("2.1.0.4"), 0);
}
#endif

}  // namespace
