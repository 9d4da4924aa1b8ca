// A file with given contents in the temporary folder, removed again at the
// end of the test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

// Holds a temporary file for as long as the object lives: the constructor creates and fills it,
// path() hands its name to the code under test, and the destructor unlinks it.
class TempFile {
 public:
  explicit TempFile(std::string_view contents, mode_t mode = 0644) {
    const char* folder = std::getenv("TMPDIR");
    path_ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/velmora-test-XXXXXX";
    // mkstemp overwrites the six X's inside path_ itself, so path_ names the real file from here
    // on.
    const int fd = mkstemp(path_.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    const bool written = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    // Gives exactly the requested mode: mkstemp creates the file as 0600, and fchmod ignores the
    // umask.
    const bool moded = fchmod(fd, mode) == 0;
    close(fd);
    if (!written || !moded) throw std::runtime_error("cannot write " + path_);
  }
  ~TempFile() { unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testing_support
