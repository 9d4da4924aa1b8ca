#include "mutex_file_cache.h"

#include <mutex>

#include "standin/named_mutex.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

struct KeptFiles {
  std::mutex lock;
  pid_t owner = 0;
  bool keeping = true;
  std::vector<MutexFile> files;  // oldest first

  // With lock held: forgets what a parent process kept.
  void ClaimForThisProcess() {
    const pid_t self = static_cast<pid_t>(GetCurrentProcessId());
    if (owner == self) return;
    for (MutexFile& file : files) DropMutexFile(file);
    files.clear();
    owner = self;
  }
};

KeptFiles& TheKeptFiles() {
  static KeptFiles* kept = new KeptFiles;  // usable from static destructors
  return *kept;
}

}  // namespace

std::optional<MutexFile> TakeKeptFile(int rootFd, const std::string& name) {
  KeptFiles& kept = TheKeptFiles();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.ClaimForThisProcess();
  for (auto it = kept.files.begin(); it != kept.files.end(); ++it)
    if (it->rootFd == rootFd && it->name == name) {
      MutexFile file = std::move(*it);
      kept.files.erase(it);
      return file;
    }
  return std::nullopt;
}

std::optional<MutexFile> KeepFile(MutexFile file) {
  KeptFiles& kept = TheKeptFiles();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.ClaimForThisProcess();
  if (!kept.keeping) return file;
  for (auto it = kept.files.begin(); it != kept.files.end(); ++it)
    if (it->rootFd == file.rootFd && it->name == file.name) {
      // Two descriptors of one name: another handle opened it while this
      // one was closing. The older one adds nothing.
      DropMutexFile(*it);
      kept.files.erase(it);
      break;
    }
  kept.files.push_back(std::move(file));
  if (kept.files.size() <= kKeptClosedMutexes) return std::nullopt;
  MutexFile oldest = std::move(kept.files.front());
  kept.files.erase(kept.files.begin());
  return oldest;
}

std::vector<MutexFile> TakeAllKeptFiles(bool stopKeeping) {
  KeptFiles& kept = TheKeptFiles();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.ClaimForThisProcess();
  if (stopKeeping) kept.keeping = false;
  std::vector<MutexFile> all;
  all.swap(kept.files);
  return all;
}

}  // namespace standin
