// The plug-in provider on the real loader: TSP_sim.dll beside the host
// program is loaded with Velmora.dll and stays loaded after it is freed (no
// FreeLibrary may run under the loader lock of the detach notification).
#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(PluginLoading, SamplePluginIsLoadedWithTheLibraryAndOutlivesIt) {
  ASSERT_EQ(GetModuleHandleA("TSP_sim.dll"), nullptr) << "nothing loads the plug-in before the library";
  HMODULE library = LoadLibraryA("Velmora.dll");
  ASSERT_NE(library, nullptr) << "error " << GetLastError();
  EXPECT_NE(GetModuleHandleA("TSP_sim.dll"), nullptr) << "loaded at the library's load, from the program's folder";
  ASSERT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleA("Velmora.dll"), nullptr);
  EXPECT_NE(GetModuleHandleA("TSP_sim.dll"), nullptr) << "still loaded after the library is gone";
}

}  // namespace
