/*
 * Checks GetLongPathNameA on real entries in a temporary folder: how short aliases turn into full
 * names, which error a missing part gives, and how the buffer size is treated. An alias number
 * depends on the other entries that share its prefix and extension, so adding a file to a test's
 * folder can change what its aliases mean.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/temp_folder.h"
#include "win32/kernel32.h"

namespace {

// Entries sort as "Velmora Program Files" < "Velmora Programs" < "velmora.ini",
// so the first two are VELMOR~1 and VELMOR~2; "velmora.ini" is a valid short
// name and has no alias.
class LongPath : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.MakeFile("Velmora Program Files/TSP_sample.dll");
    folder_.MakeFolder("Velmora Programs");
    folder_.MakeFile("velmora.ini");
  }
  // The buffer starts zeroed, so a call that writes nothing yields an empty string. The call's own
  // return value goes to result when one is given.
  std::string Long(const std::string& shortForm, DWORD* result = nullptr) {
    char area[MAX_PATH] = {};
    const DWORD n = GetLongPathNameA(shortForm.c_str(), area, MAX_PATH);
    if (result != nullptr) *result = n;
    return area;
  }
  testing_support::TempFolder folder_;
};

TEST_F(LongPath, ShortComponentsBecomeTheirEntries) {
  const std::string files = folder_.Windows("Velmora Program Files");
  EXPECT_EQ(Long(folder_.Windows("VELMOR~1\\TSP_SA~1.DLL")), files + "\\TSP_sample.dll");
  EXPECT_EQ(Long(folder_.Windows("velmor~2")), folder_.Windows("Velmora Programs"));
  EXPECT_EQ(Long(folder_.Windows("VELMOR~1") + "\\"), files + "\\");
  // Long components stay, and slashes come back as backslashes.
  EXPECT_EQ(Long(folder_.Path().string() + "/Velmora Program Files/TSP_sample.dll"), files + "\\TSP_sample.dll");
  EXPECT_EQ(Long(folder_.Windows("velmora.ini")), folder_.Windows("velmora.ini"));
}

TEST_F(LongPath, MissingComponentsFail) {
  // Starts at 1, so the 0 checked below must come from the call.
  DWORD result = 1;
  Long(folder_.Windows("VELMOR~3"), &result);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The same missing alias as above, but with a component after it: the error changes from file
  // not found to path not found.
  Long(folder_.Windows("VELMOR~3\\TSP_sample.dll"), &result);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  Long(folder_.Windows("velmora.ini\\x"), &result);  // a file is no folder
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetLongPathNameA("", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(LongPath, SizeRulesAndConversionInPlace) {
  const std::string shortForm = folder_.Windows("VELMOR~2");
  const std::string longForm = folder_.Windows("Velmora Programs");
  // Counts the terminator, which a successful call leaves out: for a 30-character path needed is
  // 31 and success returns 30.
  const DWORD needed = static_cast<DWORD>(longForm.size() + 1);
  EXPECT_EQ(GetLongPathNameA(shortForm.c_str(), nullptr, 0), needed);

  char area[MAX_PATH];
  std::strcpy(area, "untouched");
  // One byte short: the buffer stays as it was and the result is the size to ask for.
  EXPECT_EQ(GetLongPathNameA(shortForm.c_str(), area, needed - 1), needed);
  EXPECT_STREQ(area, "untouched");

  // Input and output are one buffer, and the result is 8 characters longer than the input, so
  // writing must not overrun text still to be read.
  std::strcpy(area, shortForm.c_str());
  EXPECT_EQ(GetLongPathNameA(area, area, needed), needed - 1);
  EXPECT_EQ(area, longForm);
}

TEST(ShortAliases, NumberTheEntriesThatShareAPrefixAndExtension) {
  testing_support::TempFolder folder;
  for (const char* name : {"Documents One.txt", "Documents Two.txt", "Documents.html", "a+b.c", ".profile"})
    folder.MakeFile(name);
  struct Case {
    const char* alias;
    const char* name;
  };
  // The two .txt names take ~1 and ~2, while Documents.html starts again at ~1 because its
  // extension, cut to HTM, differs. A plus sign becomes an underscore, and the leading dot of
  // .profile is dropped.
  for (const Case& c : {Case{"DOCUME~1.TXT", "Documents One.txt"}, Case{"DOCUME~2.TXT", "Documents Two.txt"},
                        Case{"DOCUME~1.HTM", "Documents.html"}, Case{"A_B~1.C", "a+b.c"},
                        Case{"PROFIL~1", ".profile"}}) {
    char area[MAX_PATH] = {};
    EXPECT_GT(GetLongPathNameA(folder.Windows(c.alias).c_str(), area, MAX_PATH), 0u) << c.alias;
    EXPECT_EQ(std::string(area), folder.Windows(c.name)) << c.alias;
  }
}

}  // namespace
