/*
 * Checks how the loader finds, counts and releases built-in modules, which are registered as a
 * name with a lookup function, and how it fails for hidden modules, missing files and foreign
 * handles. The built-ins here share LookupTest, which knows a single export, so found and missing
 * names can be told apart. No test unregisters its module, so each uses module names of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "standin/modules.h"
#include "win32/kernel32.h"

namespace {

LONG_PTR Answer() { return 42; }

// Export names are compared with case, unlike module names. A null result becomes
// ERROR_PROC_NOT_FOUND in GetProcAddress.
FARPROC LookupTest(const char* name) {
  return std::strcmp(name, "Answer") == 0 ? reinterpret_cast<FARPROC>(&Answer) : nullptr;
}

TEST(Loader, BuiltinModulesResolveByNameWithoutRegardToCase) {
  standin::RegisterBuiltinModule("loadertest.dll", &LookupTest);
  const WCHAR wide[] = {'L', 'O', 'A', 'D', 'E', 'R', 'T', 'E', 'S', 'T', '.', 'D', 'L', 'L', 0};
  HMODULE a = LoadLibraryA("LoaderTest.DLL");
  HMODULE w = LoadLibraryW(wide);
  ASSERT_NE(a, nullptr);
  // Both loads give one handle that now counts two, so two FreeLibrary calls succeed and the third
  // fails.
  EXPECT_EQ(a, w);
  FARPROC proc = GetProcAddress(a, "Answer");
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc(), 42);
  EXPECT_EQ(GetProcAddress(a, "Missing"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(FreeLibrary(w));
  EXPECT_FALSE(FreeLibrary(a));  // fully released
  EXPECT_EQ(GetProcAddress(a, "Answer"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(LoadLibraryA("loadertest.dll"), a);  // loaded again
  EXPECT_NE(GetProcAddress(a, "Answer"), nullptr);
  EXPECT_TRUE(FreeLibrary(a));
}

TEST(Loader, HiddenBuiltinFailsToLoad) {
  standin::RegisterBuiltinModule("hidden.dll", &LookupTest);
  standin::SetBuiltinModuleHidden("hidden.dll", true);
  EXPECT_EQ(LoadLibraryA("hidden.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  standin::SetBuiltinModuleHidden("hidden.dll", false);
  HMODULE module = LoadLibraryA("hidden.dll");
  EXPECT_NE(module, nullptr);
  FreeLibrary(module);
}

TEST(Loader, HidingHoldsForAModuleThatRegistersLater) {
  standin::SetBuiltinModuleHidden("late.dll", true);
  EXPECT_EQ(LoadLibraryA("late.dll"), nullptr);
  // Registering must not clear the hidden flag that was set while the name had no module.
  standin::RegisterBuiltinModule("late.dll", &LookupTest);
  EXPECT_EQ(LoadLibraryA("late.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  standin::SetBuiltinModuleHidden("late.dll", false);
  HMODULE module = LoadLibraryA("late.dll");
  ASSERT_NE(module, nullptr);
  // The ordinal 1 travels in place of a pointer, so it must not reach LookupTest, where strcmp
  // would read from address 1.
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(1))), nullptr);  // an ordinal
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  FreeLibrary(module);

  standin::SetBuiltinModuleHidden("never-registered.dll", false);
  EXPECT_EQ(LoadLibraryA("never-registered.dll"), nullptr);  // not a built-in for that
}

TEST(Loader, MissingFileAndBadHandlesFail) {
  EXPECT_EQ(LoadLibraryA("\\no\\such\\TSP_x.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  // The address of a local is non-null but came from no load, so both calls must reject it.
  int notAModule = 0;
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "x"), nullptr);
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&notAModule)));
}

TEST(Handles, CloseHandleRejectsUnknownHandles) {
  int notAHandle = 0;
  EXPECT_FALSE(CloseHandle(&notAHandle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
