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
  EXPECT_EQ(Export(MAKEINTRESOURCEA(3)), nullptr);
  EXPECT_EQ(Export("_KDX_Velmora@4"), nullptr);
  EXPECT_EQ(Export("DllMain"), nullptr);
}

#if defined(__i386__)
// Calls a one-argument function and returns the bytes of arguments that it
// left on the stack: 4 for cdecl (the caller removes them), 0 for stdcall.
uint32_t ArgumentBytesLeftOnStack(FARPROC function, const void* argument) {
  uint32_t left = 0;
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
#elif defined(__x86_64__)
// What a call made as the x64 convention has it did: the argument in rcx,
// 32 bytes of home space above the return address, the stack aligned to 16.
struct X64Call {
  int32_t answer;
  int64_t stackMoved;        // 0 when the callee returns to the stack it was given
  bool nonVolatileKept;      // rbx, rsi, rdi and r12 to r15 hold what they held
};

X64Call CallTheX64Way(FARPROC function, const void* argument) {
  int64_t answer = 0;
  int64_t moved = 0;
  int64_t changed = 0;
  asm volatile(
      "movq %%rsp, %%r15\n\t"
      "andq $-16, %%rsp\n\t"
      "subq $32, %%rsp\n\t"
      "movq %%rsp, %%r14\n\t"
      "movq $0x1111, %%rbx\n\t"
      "movq $0x2222, %%rsi\n\t"
      "movq $0x3333, %%rdi\n\t"
      "movq $0x4444, %%r12\n\t"
      "movq $0x5555, %%r13\n\t"
      "callq *%%rax\n\t"
      "movq %%rsp, %%rdx\n\t"
      "subq %%r14, %%rdx\n\t"
      "xorq $0x1111, %%rbx\n\t"
      "xorq $0x2222, %%rsi\n\t"
      "xorq $0x3333, %%rdi\n\t"
      "xorq $0x4444, %%r12\n\t"
      "xorq $0x5555, %%r13\n\t"
      "orq %%rsi, %%rbx\n\t"
      "orq %%rdi, %%rbx\n\t"
      "orq %%r12, %%rbx\n\t"
      "orq %%r13, %%rbx\n\t"
      "movq %%r15, %%rsp\n\t"
      : "=a"(answer), "=d"(moved), "=b"(changed), "+c"(argument)
      : "a"(function)
      : "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "xmm0", "xmm1", "xmm2", "xmm3",
        "xmm4", "xmm5", "memory", "cc");
  return {static_cast<int32_t>(answer), moved, changed == 0};
}

TEST_F(LoadedLibrary, KdxVelmoraFollowsTheX64Convention) {
  const X64Call call = CallTheX64Way(Export(MAKEINTRESOURCEA(2)), "a.b.c.d");
  EXPECT_EQ(call.answer, -1);
  EXPECT_EQ(call.stackMoved, 0);
  EXPECT_TRUE(call.nonVolatileKept);
}
#endif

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
