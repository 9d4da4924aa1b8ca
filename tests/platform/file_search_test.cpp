/*
 * Checks FindFirstFileA, FindNextFileA and FindClose on a temporary folder with a fixed set of
 * names. Search runs a whole walk and returns the names in the order delivered, with the error
 * that ended it, while the last test steps by hand to look at the data of each match and at the
 * handle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "win32/kernel32.h"

namespace {

class FileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Besides the names that fit TSP_*.dll in mixed case there are near misses: an added ending, a
    // leading letter and a shortened extension. Each file holds 5 bytes, which the size check
    // relies on.
    for (const char* name : {"TSP_b.dll", "TSP_A.DLL", "tsp_c.dll", "TSP_.dll", "TSP_d.dll.bak", "xTSP_e.dll",
                             "TSP_f.dl", "readme.txt"})
      folder_.MakeFile(name, "12345");
    folder_.MakeFolder("TSP_dir.dll");
  }

  // Every name the search delivers, in order, and the last error at its end.
  std::vector<std::string> Search(const std::string& pattern, DWORD* endError = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data{};
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
      if (endError != nullptr) *endError = GetLastError();
      return names;
    }
    // The first match comes with the opening call, so it is stored before FindNextFileA is asked
    // for more.
    do names.push_back(data.cFileName);
    while (FindNextFileA(search, &data));
    // Read before FindClose, which could change the last error.
    if (endError != nullptr) *endError = GetLastError();
    EXPECT_TRUE(FindClose(search));
    return names;
  }

  testing_support::TempFolder folder_;
};

using Names = std::vector<std::string>;

TEST_F(FileSearch, WildcardsMatchWithoutRegardToCaseInNameOrder) {
  DWORD endError = 0;
  // The star also matches nothing, so TSP_.dll is found, and the folder counts like a file.
  // Ignoring case puts "A" before "b" and "c".
  EXPECT_EQ(Search(folder_.Windows("TSP_*.dll"), &endError),
            (Names{"TSP_.dll", "TSP_A.DLL", "TSP_b.dll", "tsp_c.dll", "TSP_dir.dll"}));
  EXPECT_EQ(endError, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  // The question mark needs exactly one character here, which rules out TSP_.dll and TSP_dir.dll.
  EXPECT_EQ(Search(folder_.Windows("tsp_?.DLL")), (Names{"TSP_A.DLL", "TSP_b.dll", "tsp_c.dll"}));
  EXPECT_EQ(Search(folder_.Windows("*e*")), (Names{"readme.txt", "xTSP_e.dll"}));
  EXPECT_EQ(Search(folder_.Windows("README.TXT")), (Names{"readme.txt"}));
  EXPECT_EQ(Search(folder_.Path().string() + "/*.dl"), (Names{"TSP_f.dl"}));
  // Eight files and one folder make nine; the entries "." and ".." are not delivered.
  EXPECT_EQ(Search(folder_.Windows("*.*")).size(), 9u);
  EXPECT_EQ(Search(folder_.Windows("*")).size(), 9u);
}

TEST_F(FileSearch, FailuresTellWhatWasMissing) {
  DWORD error = 0;
  EXPECT_TRUE(Search(folder_.Windows("TSP_*.so"), &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(Search(folder_.Windows("") + "\\", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Here the folder itself is missing, which gives a different error from a folder without a
  // match.
  EXPECT_TRUE(Search(folder_.Windows("missing\\*"), &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileSearch, MatchDataAndHandleLifetime) {
  WIN32_FIND_DATAA data{};
  HANDLE search = FindFirstFileA(folder_.Windows("TSP_d*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "TSP_d.dll.bak");
  // The short name takes the first six letters without the inner dot, in upper case, then ~1 and
  // the last extension: TSP_d.dll.bak becomes TSP_DD~1.BAK.
  EXPECT_STREQ(data.cAlternateFileName, "TSP_DD~1.BAK");
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  // File times count 100 ns steps from 1601, so the high half is nonzero for any time later than
  // about seven minutes after that start.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  ASSERT_TRUE(FindNextFileA(search, &data));
  EXPECT_STREQ(data.cFileName, "TSP_dir.dll");
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(FindNextFileA(search, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));

  EXPECT_TRUE(FindClose(search));
  EXPECT_FALSE(FindClose(search));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindNextFileA(search, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
