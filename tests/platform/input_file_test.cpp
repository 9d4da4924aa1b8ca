// Reading a configuration file: regular files up to the limit, and a clear
// reason for everything else.
#include "standin/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_file.h"

namespace {

using testing_support::TempFile;

TEST(InputFile, ReadsARegularFileUpToTheLimit) {
  const std::string contents(64, 'x');
  const TempFile file(contents);
  std::string text = "left over";
  EXPECT_EQ(standin::ReadInputFile(file.path(), text, 64), "");
  EXPECT_EQ(text, contents);

  EXPECT_EQ(standin::ReadInputFile(file.path(), text, 63), "is larger than 0 MiB, the limit");
  EXPECT_EQ(text, "");
}

TEST(InputFile, TheLimitIsFourMiB) {
  const TempFile file(std::string(standin::kInputFileLimit + 1, '\n'));
  std::string text;
  EXPECT_EQ(standin::ReadInputFile(file.path(), text), "is larger than 4 MiB, the limit");
  const TempFile fits(std::string(standin::kInputFileLimit, '\n'));
  EXPECT_EQ(standin::ReadInputFile(fits.path(), text), "");
  EXPECT_EQ(text.size(), standin::kInputFileLimit);
}

// None of these is read, nor waited for: a FIFO without a writer would block
// a plain open, a device would never end.
TEST(InputFile, RefusesWhatIsNotARegularFile) {
  const std::string fifo = testing::TempDir() + "input-file-fifo-" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string why;
  };
  for (const Case& c : {Case{std::filesystem::temp_directory_path().string(), "is a folder, not a file"},
                        Case{fifo, "is not a regular file (a FIFO)"},
                        Case{"/dev/zero", "is not a regular file (a device)"},
                        Case{"/dev/urandom", "is not a regular file (a device)"},
                        Case{"/nonexistent/file.reg", "cannot be read (No such file or directory)"}}) {
    std::string text = "left over";
    EXPECT_EQ(standin::ReadInputFile(c.path, text), c.why) << c.path;
    EXPECT_EQ(text, "");
  }
  unlink(fifo.c_str());
}

}  // namespace
