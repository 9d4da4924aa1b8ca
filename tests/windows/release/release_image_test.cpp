// The release binaries as an installer and Windows see them: a version
// resource from the project's version, the PE header's image and minimum
// Windows versions, debug info moved out into a file of its own, and the
// DLL's imports held against the reviewed list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../pe_image.h"
#include "../program_folder.h"
#include "velmora/version.h"

namespace {

using testing_support::PeImage;
using testing_support::ProgramFolder;

struct ReleaseFile {
  const char* name;
  const char* internalName;
};

const ReleaseFile kReleaseFiles[] = {{"Velmora.dll", "Velmora"}, {"velmora.exe", "velmora"}, {"TSP_sim.dll", "TSP_sim"}};

class ReleaseBinary : public testing::TestWithParam<ReleaseFile> {
 protected:
  std::string Path() const { return ProgramFolder() + GetParam().name; }
};

std::string StringValue(const std::vector<char>& info, const char* name) {
  char* value = nullptr;
  UINT length = 0;
  const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr)
    return "(missing)";
  return std::string(value, strnlen(value, length));
}

TEST_P(ReleaseBinary, CarriesTheProjectVersionInItsVersionResource) {
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeA(Path().c_str(), &unused);
  ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(Path().c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const DWORD high = MAKELONG(VELMORA_VERSION_MINOR, VELMORA_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, VELMORA_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(StringValue(info, "FileVersion"), VELMORA_VERSION_STRING);
  EXPECT_EQ(StringValue(info, "ProductVersion"), VELMORA_VERSION_STRING);
  EXPECT_EQ(StringValue(info, "ProductName"), "Velmora");
  EXPECT_EQ(StringValue(info, "OriginalFilename"), GetParam().name);
  EXPECT_EQ(StringValue(info, "InternalName"), GetParam().internalName);
  EXPECT_THAT(StringValue(info, "FileDescription"), testing::StartsWith("Velmora"));
  EXPECT_THAT(StringValue(info, "LegalCopyright"), testing::StartsWith("Copyright (c) "));
}

TEST_P(ReleaseBinary, StatesItsImageVersionAndTheMinimumWindows) {
  const auto image = PeImage::Load(Path());
  ASSERT_TRUE(image.has_value());
  const auto& header = image->Header();
  EXPECT_EQ(header.imageMajor, VELMORA_VERSION_MAJOR);
  EXPECT_EQ(header.imageMinor, VELMORA_VERSION_MINOR);
  EXPECT_EQ(header.subsystemMajor, VELMORA_WINDOWS_MINIMUM_MAJOR);
  EXPECT_EQ(header.subsystemMinor, VELMORA_WINDOWS_MINIMUM_MINOR);
  EXPECT_EQ(header.osMajor, VELMORA_WINDOWS_MINIMUM_MAJOR);
  EXPECT_EQ(header.osMinor, VELMORA_WINDOWS_MINIMUM_MINOR);
#if defined(_WIN64)
  EXPECT_EQ(header.machine, IMAGE_FILE_MACHINE_AMD64);
  const uint16_t hardening = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT |
                             IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA;
#else
  EXPECT_EQ(header.machine, IMAGE_FILE_MACHINE_I386);
  const uint16_t hardening = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
#endif
  EXPECT_EQ(header.dllCharacteristics & hardening, hardening);
}

TEST_P(ReleaseBinary, KeepsItsDebugInfoInAFileBesideIt) {
  const auto image = PeImage::Load(Path());
  ASSERT_TRUE(image.has_value());
  const auto sections = image->SectionNames();
  ASSERT_TRUE(sections.has_value());
  for (const std::string& section : *sections) EXPECT_THAT(section, testing::Not(testing::StartsWith(".debug")));
  EXPECT_EQ(image->DebugLink(), std::string(GetParam().name) + ".debug");
  const auto debugFile = PeImage::Load(Path() + ".debug");
  ASSERT_TRUE(debugFile.has_value());
  const auto debugSections = debugFile->SectionNames();
  ASSERT_TRUE(debugSections.has_value());
  EXPECT_THAT(*debugSections, testing::Contains(".debug_info"));
}

std::string TestName(const testing::TestParamInfo<ReleaseFile>& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Release, ReleaseBinary, testing::ValuesIn(kReleaseFiles), TestName);

std::vector<std::string> ReviewedImports() {
  std::ifstream in(VELMORA_IMPORTS_LIST);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

TEST(ReleaseImports, AreTheReviewedListDllByDll) {
  const auto image = PeImage::Load(ProgramFolder() + "Velmora.dll");
  ASSERT_TRUE(image.has_value());
  const auto imports = image->ImportedFunctions();
  ASSERT_TRUE(imports.has_value());
  std::vector<std::string> lines;
  for (const auto& [dll, functions] : *imports)
    for (const std::string& function : functions) lines.push_back(dll + " " + function);
  std::sort(lines.begin(), lines.end());
  const std::vector<std::string> reviewed = ReviewedImports();
  ASSERT_FALSE(reviewed.empty()) << "cannot read " << VELMORA_IMPORTS_LIST;
  EXPECT_THAT(lines, testing::ElementsAreArray(reviewed));
}

}  // namespace
