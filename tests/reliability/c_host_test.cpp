// A host in C and the registry file named by VELMORA_REGISTRY: whatever is
// wrong with the file, the host gets one line on stderr and the answer for
// an unreadable registry (1: no version recorded), never an exception.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_file.h"

namespace {

using testing_support::RunProgram;
using testing_support::TempFile;

testing_support::ProgramResult AskCHost(const std::string& registry, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {VELMORA_LIBRARY_PATH, "2.1.0.6"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunProgram(VELMORA_C_HOST_PATH, args, {"VELMORA_REGISTRY=" + registry});
}

TEST(CHost, RegistryFileThatCannotBeUsedIsOneLineAndNoVersion) {
  const TempFile malformed("REGEDIT4\n[HKLM\\Software]\n\"Image Path\"=\"C:\\dir\"\n");
  const TempFile tooLarge(std::string((size_t{4} << 20) + 1, '\n'));
  const std::string folder = std::filesystem::temp_directory_path().string();
  struct Case {
    std::string file;
    std::string line;
  };
  for (const Case& c : {Case{"/nonexistent/csp.reg", "/nonexistent/csp.reg: cannot be read (No such file or directory)"},
                        Case{malformed.path(), malformed.path() + ":3: unknown escape \\d (write \\\\ for a backslash)"},
                        Case{tooLarge.path(), tooLarge.path() + ": is larger than 4 MiB, the limit"},
                        Case{folder, folder + ": is a folder, not a file"},
                        Case{"/dev/zero", "/dev/zero: is not a regular file (a device)"}}) {
    const auto result = AskCHost(c.file);
    EXPECT_EQ(result.status, 0) << c.file;
    EXPECT_EQ(result.out, "1\n") << c.file;
    EXPECT_EQ(result.err, c.line + "\n");
  }
}

TEST(CHost, ReadsAGoodRegistryFile) {
  const auto result = AskCHost(VELMORA_SOURCE_DIR "/examples/csp-installed.reg");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "1\n");  // 2.1.0.6 is newer than the recorded 2.1.0.5
  EXPECT_EQ(result.err, "");
  const auto older = RunProgram(VELMORA_C_HOST_PATH, {VELMORA_LIBRARY_PATH, "2.1.0.4"},
                                {"VELMORA_REGISTRY=" VELMORA_SOURCE_DIR "/examples/csp-installed.reg"});
  EXPECT_EQ(older.out, "0\n");
}

// With the address space bounded as an administrator might bound it, the
// largest registry file is still read or refused in bounded memory. The
// sanitizers' shadow memory does not fit such a bound.
#if !defined(VELMORA_SANITIZED)
TEST(CHost, HostileFilesStayWithinABoundedAddressSpace) {
  const TempFile largest(std::string(size_t{4} << 20, '['));
  for (const std::string& file : {std::string("/dev/zero"), std::string("/dev/urandom"), largest.path()}) {
    const auto result = AskCHost(file, {"3000"});
    EXPECT_EQ(result.status, 0) << file << ": " << result.err;
    EXPECT_EQ(result.out, "1\n") << file;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}
#endif

}  // namespace
