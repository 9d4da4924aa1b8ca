// CheckKeyExist of Velmora.dll beside the test program, loaded for one call
// and freed again: what a caller of the DLL does.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "velmora/velmora.h"

namespace testing_support::windows {

// The answer, or -1 (with a test failure) when the DLL or the export is missing.
inline int32_t RunCheckKeyExist() {
  HMODULE library = LoadLibraryA("Velmora.dll");
  EXPECT_NE(library, nullptr) << "error " << GetLastError();
  if (library == nullptr) return -1;
  auto* check = reinterpret_cast<decltype(&CheckKeyExist)>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "CheckKeyExist")));
  EXPECT_NE(check, nullptr);
  const int32_t answer = check != nullptr ? check() : -1;
  FreeLibrary(library);
  return answer;
}

}  // namespace testing_support::windows
