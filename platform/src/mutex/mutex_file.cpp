#include "mutex_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace standin {
namespace {

bool Linked(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && status.st_nlink > 0;
}

}  // namespace

bool LockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int result;
  do {
    result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool RemoveIfUnused(int rootFd, const std::string& name, int fd) {
  if (!LockByte(fd, kKeepByte, F_WRLCK, false)) return false;
  if (Linked(fd)) unlinkat(rootFd, name.c_str(), 0);
  return true;
}

void DropMutexFile(MutexFile& file) {
  if (file.page != nullptr) munmap(file.page, kMutexFileSize);
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  file.page = nullptr;
}

void DiscardMutexFile(MutexFile& file) {
  RemoveIfUnused(file.rootFd, file.name, file.fd);
  DropMutexFile(file);
}

MutexFileHeader& HeaderOf(const MutexFile& file) { return *reinterpret_cast<MutexFileHeader*>(file.page); }

bool NamesMutex(const MutexFile& file, const std::string& canonical) {
  const MutexFileHeader& header = HeaderOf(file);
  return header.magic == kMutexFileMagic && header.layout == kMutexFileLayout &&
         header.nameLength == canonical.size() && std::memcmp(header.name, canonical.data(), canonical.size()) == 0;
}

DWORD AccessWritten(const MutexFile& file) { return std::atomic_ref<uint32_t>(HeaderOf(file).access).load(); }

}  // namespace standin
