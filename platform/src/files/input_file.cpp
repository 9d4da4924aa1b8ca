#include "standin/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace standin {
namespace {

std::string CannotBeRead(int error) { return std::string("cannot be read (") + std::strerror(error) + ")"; }

// Why a file of this kind is not read; empty for a regular file.
std::string RefusedKind(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is not a regular file (a FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is not a regular file (a device)";
  if (S_ISSOCK(mode)) return "is not a regular file (a socket)";
  return "is not a regular file";
}

std::string TooLarge(size_t limit) {
  return "is larger than " + std::to_string(limit >> 20) + " MiB, the limit";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string ReadInputFile(const std::string& path, std::string& text, size_t limit) {
  text.clear();
  // Without blocking: opening a FIFO for reading would wait for a writer.
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return CannotBeRead(errno);
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return CannotBeRead(errno);
  if (std::string refused = RefusedKind(info.st_mode); !refused.empty()) return refused;
  if (static_cast<unsigned long long>(info.st_size) > limit) return TooLarge(limit);
  try {
    text.reserve(static_cast<size_t>(info.st_size));
    // The file may grow while it is read: never more than the limit.
    char chunk[65536];
    for (;;) {
      const ssize_t got = read(file.get(), chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return CannotBeRead(errno);
      if (got == 0) break;
      if (text.size() + static_cast<size_t>(got) > limit) {
        text.clear();
        return TooLarge(limit);
      }
      text.append(chunk, static_cast<size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    text.clear();
    text.shrink_to_fit();
    return "cannot be read (out of memory)";
  }
  return {};
}

}  // namespace standin
