// The export table of the built Velmora.dll, read from the file and seen by
// the loader: two undecorated cdecl functions at fixed ordinals, and imports
// of system DLLs only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "pe_image.h"
#include "program_folder.h"
#include "velmora/velmora.h"

namespace {

using testing::ElementsAre;
using testing::Pair;
using testing_support::PeImage;
using testing_support::ProgramFolder;

std::string Lower(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST(ExportDirectory, NamesTheModuleAndHoldsExactlyTheTwoExports) {
  const auto image = PeImage::Load(ProgramFolder() + "Velmora.dll");
  ASSERT_TRUE(image.has_value());
  const auto exports = image->Exports();
  ASSERT_TRUE(exports.has_value());
  EXPECT_EQ(exports->moduleName, "Velmora.dll");
  EXPECT_EQ(exports->ordinalBase, 1u);
  EXPECT_EQ(exports->functionCount, 2u);
  // The map is sorted by name, hence this order. With two functions and two names, no export is
  // left that has only an ordinal.
  EXPECT_THAT(exports->names, ElementsAre(Pair("CheckKeyExist", 1u), Pair("KDX_Velmora", 2u)));
}

TEST(ExportDirectory, ImportsSystemDllsOnly) {
  const auto image = PeImage::Load(ProgramFolder() + "Velmora.dll");
  ASSERT_TRUE(image.has_value());
  const auto dlls = image->ImportedDlls();
  ASSERT_TRUE(dlls.has_value());
  std::vector<std::string> names;
  // Lower case and sorting make the comparison independent of how the linker spells and orders the
  // names; one DLL more or less still fails it.
  for (const std::string& dll : *dlls) names.push_back(Lower(dll));
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("advapi32.dll", "hid.dll", "kernel32.dll", "msvcrt.dll", "setupapi.dll",
                                 "user32.dll"));
}

class LoadedLibrary : public testing::Test {
 protected:
  void SetUp() override {
    // Loaded afresh for each test. A failed assertion here skips the test body but not TearDown,
    // which is why that checks for null.
    module_ = LoadLibraryA("Velmora.dll");
    ASSERT_NE(module_, nullptr) << "error " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // Takes a name or MAKEINTRESOURCEA(n), which carries the ordinal in the pointer's low word.
  FARPROC Export(LPCSTR nameOrOrdinal) const { return GetProcAddress(module_, nameOrOrdinal); }

  HMODULE module_ = nullptr;
};

TEST_F(LoadedLibrary, FindsEachExportByNameAndByOrdinal) {
  EXPECT_NE(Export("CheckKeyExist"), nullptr);
  EXPECT_EQ(Export("CheckKeyExist"), Export(MAKEINTRESOURCEA(1)));
  EXPECT_NE(Export("KDX_Velmora"), nullptr);
  EXPECT_EQ(Export("KDX_Velmora"), Export(MAKEINTRESOURCEA(2)));
  // Ordinal 3 is the first one past the table, and "@4" is how a stdcall export would be
  // decorated.
  EXPECT_EQ(Export(MAKEINTRESOURCEA(3)), nullptr);
  EXPECT_EQ(Export("_KDX_Velmora@4"), nullptr);
  EXPECT_EQ(Export("DllMain"), nullptr);
}

// Calls a one-argument function and returns the bytes of arguments that it
// left on the stack: 4 for cdecl (the caller removes them), 0 for stdcall.
uint32_t ArgumentBytesLeftOnStack(FARPROC function, const void* argument) {
  uint32_t left = 0;
  // The stack pointer is kept in esi, which the called function has to preserve. With esp at
  // 0x1000 the push makes it 0xFFC; a cdecl function returns with 0xFFC, giving 4, a stdcall one
  // with 0x1000, giving 0. The function is loaded before the push and the result stored after esp
  // is restored, because the memory operands may be addressed relative to esp.
  asm volatile(
      "movl %[function], %%edi\n\t"
      "movl %%esp, %%esi\n\t"
      "pushl %[argument]\n\t"
      "calll *%%edi\n\t"
      "movl %%esp, %%edi\n\t"
      "movl %%esi, %%esp\n\t"
      "subl %%edi, %%esi\n\t"
      "movl %%esi, %[left]\n\t"
      : [left] "=m"(left)
      : [function] "m"(function), [argument] "m"(argument)
      : "eax", "ecx", "edx", "esi", "edi", "memory", "cc");
  return left;
}

TEST_F(LoadedLibrary, KdxVelmoraIsCdecl) {
  EXPECT_EQ(ArgumentBytesLeftOnStack(Export(MAKEINTRESOURCEA(2)), "1.0.0.0"), 4u);
}

TEST_F(LoadedLibrary, ExportsAnswerThroughTheirOrdinals) {
  // The step through void (*)() keeps the compiler from warning about a cast between unlike
  // function types; decltype takes signature and calling convention from the header.
  auto* version = reinterpret_cast<decltype(&KDX_Velmora)>(reinterpret_cast<void (*)()>(Export(MAKEINTRESOURCEA(2))));
  auto* check = reinterpret_cast<decltype(&CheckKeyExist)>(reinterpret_cast<void (*)()>(Export(MAKEINTRESOURCEA(1))));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(version(nullptr), -1);
  EXPECT_EQ(version("a.b.c.d"), -1);
  EXPECT_EQ(check(), 0);  // Wine has no token
}

}  // namespace
