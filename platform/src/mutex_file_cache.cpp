#include "mutex_file_cache.h"

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <unordered_map>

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

// The key of a kept file: its machine root and its name there.
std::string KeyOf(int rootFd, const std::string& name) { return std::to_string(rootFd) + "/" + name; }

struct KeptFiles {
  std::mutex lock;
  pid_t owner = 0;
  bool keeping = true;
  std::list<Kept> files;  // oldest first
  std::unordered_map<std::string, std::list<Kept>::iterator> byKey;

  // With lock held: forgets what a parent process kept.
  void ClaimForThisProcess() {
    const pid_t self = static_cast<pid_t>(GetCurrentProcessId());
    if (owner == self) return;
    for (Kept& each : files) DropMutexFile(each.file);
    files.clear();
    byKey.clear();
    owner = self;
  }

  MutexFile Remove(std::list<Kept>::iterator it) {
    MutexFile file = std::move(it->file);
    byKey.erase(KeyOf(file.rootFd, file.name));
    files.erase(it);
    return file;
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
  const auto found = kept.byKey.find(KeyOf(rootFd, name));
  if (found == kept.byKey.end()) return std::nullopt;
  return kept.Remove(found->second);
}

std::optional<MutexFile> KeepFile(MutexFile file) {
  KeptFiles& kept = TheKeptFiles();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.ClaimForThisProcess();
  if (!kept.keeping) return file;
  std::optional<MutexFile> unkept;
  const std::string key = KeyOf(file.rootFd, file.name);
  if (const auto same = kept.byKey.find(key); same != kept.byKey.end()) {
    // Two descriptors of one name: another handle opened it while this
    // one was closing. The older one is given back.
    unkept = kept.Remove(same->second);
  } else if (kept.files.size() >= kKeptClosedMutexes) {
    // Full. Names used in turn, more of them than the cache holds, would each
    // push out the next one wanted: the oldest makes room only once it has
    // waited a while unused.
    if (Clock::now() - kept.files.front().since < Clock::duration(keptAge.load())) return file;
    unkept = kept.Remove(kept.files.begin());
  }
  kept.files.push_back({std::move(file), Clock::now()});
  kept.byKey.emplace(key, std::prev(kept.files.end()));
  return unkept;
}

std::vector<MutexFile> TakeAllKeptFiles(bool stopKeeping) {
  KeptFiles& kept = TheKeptFiles();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.ClaimForThisProcess();
  if (stopKeeping) kept.keeping = false;
  std::vector<MutexFile> all;
  for (Kept& each : kept.files) all.push_back(std::move(each.file));
  kept.files.clear();
  kept.byKey.clear();
  return all;
}

}  // namespace standin
