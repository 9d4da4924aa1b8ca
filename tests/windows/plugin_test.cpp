// The plug-in provider on the real loader: TSP_sim.dll beside the host
// program is loaded with Velmora.dll and stays loaded after it is freed (no
// FreeLibrary may run under the loader lock of the detach notification). A
// plug-in of the other architecture beside it is not loaded, and the search
// goes on past it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "program_folder.h"

namespace {

using testing_support::ProgramFolder;

TEST(PluginLoading, SamplePluginIsLoadedWithTheLibraryAndOutlivesIt) {
  ASSERT_EQ(GetModuleHandleA("TSP_sim.dll"), nullptr) << "nothing loads the plug-in before the library";
  HMODULE library = LoadLibraryA("Velmora.dll");
  ASSERT_NE(library, nullptr) << "error " << GetLastError();
  EXPECT_NE(GetModuleHandleA("TSP_sim.dll"), nullptr) << "loaded at the library's load, from the program's folder";
  ASSERT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleA("Velmora.dll"), nullptr);
  EXPECT_NE(GetModuleHandleA("TSP_sim.dll"), nullptr) << "still loaded after the library is gone";
}

TEST(PluginLoading, PluginOfTheOtherArchitectureIsSkipped) {
  const std::string other = ProgramFolder() + "TSP_other_architecture.dll";
  ASSERT_NE(GetFileAttributesA(other.c_str()), INVALID_FILE_ATTRIBUTES) << other;
  // Whichever of the two the search finds first, TSP_sim.dll is loaded.
  HMODULE library = LoadLibraryA("Velmora.dll");
  ASSERT_NE(library, nullptr) << "error " << GetLastError();
  EXPECT_EQ(GetModuleHandleA("TSP_other_architecture.dll"), nullptr);
  EXPECT_NE(GetModuleHandleA("TSP_sim.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA(other.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  FreeLibrary(library);
}

}  // namespace
