#include "mutex_file_cache.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "standin/named_mutex.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> keptAge{std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(100)).count()};

struct Kept {
  MutexFile file;
  Clock::time_point since;
};

struct KeptFiles {
  std::mutex lock;
  pid_t owner = 0;
  bool keeping = true;
  std::vector<Kept> files;  // oldest first

  // With lock held: forgets what a parent process kept.
  void ClaimForThisProcess() {
    const pid_t self = static_cast<pid_t>(GetCurrentProcessId());
    if (owner == self) return;
    for (Kept& each : files) DropMutexFile(each.file);
    files.clear();
    owner = self;
  }
};

KeptFiles& TheKeptFiles() {
  static KeptFiles* kept = new KeptFiles;  // usable from static destructors
  return *kept;
}

}  // namespace

void SetKeptMutexFileAge(std::chrono::milliseconds age) {
  keptAge.store(std::chrono::duration_cast<Clock::duration>(age).count());
}

std::optional<MutexFile> TakeKeptFile(int rootFd, const std::string& name) {
  KeptFiles& kept = TheKeptFiles();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.ClaimForThisProcess();
  for (auto it = kept.files.begin(); it != kept.files.end(); ++it)
    if (it->file.rootFd == rootFd && it->file.name == name) {
      MutexFile file = std::move(it->file);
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
    if (it->file.rootFd == file.rootFd && it->file.name == file.name) {
      // Two descriptors of one name: another handle opened it while this
      // one was closing. The older one adds nothing.
      DropMutexFile(it->file);
      kept.files.erase(it);
      break;
    }
  const Clock::time_point now = Clock::now();
  if (kept.files.size() < kKeptClosedMutexes) {
    kept.files.push_back({std::move(file), now});
    return std::nullopt;
  }
  // Full. Names used in turn, more of them than the cache holds, would each
  // push out the next one wanted: the oldest makes room only once it has
  // waited a while unused.
  if (now - kept.files.front().since < Clock::duration(keptAge.load())) return file;
  MutexFile oldest = std::move(kept.files.front().file);
  kept.files.erase(kept.files.begin());
  kept.files.push_back({std::move(file), now});
  return oldest;
}

std::vector<MutexFile> TakeAllKeptFiles(bool stopKeeping) {
  KeptFiles& kept = TheKeptFiles();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.ClaimForThisProcess();
  if (stopKeeping) kept.keeping = false;
  std::vector<MutexFile> all;
  for (Kept& each : kept.files) all.push_back(std::move(each.file));
  kept.files.clear();
  return all;
}

}  // namespace standin
