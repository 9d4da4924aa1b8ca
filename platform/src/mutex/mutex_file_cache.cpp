#include "mutex_file_cache.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "mutex_page.h"
#include "standin/named_mutex.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> keptAge{std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(100)).count()};

// A kept file, in the order of keeping among the others (an intrusive list,
// so that keeping and taking allocate nothing once a name has its entry).
struct Kept {
  MutexFile file;
  bool present = false;  // false while the mutex is open again (the entry waits for its return)
  Clock::time_point since;
  Kept* older = nullptr;
  Kept* newer = nullptr;
};

// A file name ends in the hash of the object's name and the creator's uid:
// those characters alone are hashed.
struct FileNameHash {
  size_t operator()(const std::string& name) const noexcept {
    constexpr size_t kTail = 48;
    const size_t from = name.size() > kTail ? name.size() - kTail : 0;
    return std::hash<std::string_view>()(std::string_view(name).substr(from));
  }
};

// By file name: a name comes back to its entry without allocating. Two
// machine roots' files of one name share an entry; the one kept last wins.
struct KeptFiles {
  std::mutex lock;
  pid_t owner = 0;
  bool keeping = true;
  size_t present = 0;
  Kept* oldest = nullptr;
  Kept* newest = nullptr;
  std::unordered_map<std::string, Kept, FileNameHash> files;

  // With lock held: forgets what a parent process kept.
  void ClaimForThisProcess() {
    const pid_t self = static_cast<pid_t>(GetCurrentProcessId());
    if (owner == self) return;
    for (auto& [name, each] : files)
      if (each.present) DropMutexFile(each.file);
    Clear();
    owner = self;
  }

  void Clear() {
    files.clear();
    present = 0;
    oldest = newest = nullptr;
  }

  MutexFile TakeOut(Kept& kept) {
    (kept.older != nullptr ? kept.older->newer : oldest) = kept.newer;
    (kept.newer != nullptr ? kept.newer->older : newest) = kept.older;
    kept.older = kept.newer = nullptr;
    kept.present = false;
    --present;
    return std::move(kept.file);
  }

  void PutNewest(Kept& kept, MutexFile file, Clock::time_point now) {
    kept.file = std::move(file);
    kept.since = now;
    kept.present = true;
    kept.older = newest;
    kept.newer = nullptr;
    (newest != nullptr ? newest->newer : oldest) = &kept;
    newest = &kept;
    ++present;
  }

  // Entries of names open again that never came back stay bounded.
  void ForgetAbsentWhenCrowded() {
    if (files.size() < 2 * KeptMutexFileLimit()) return;
    for (auto it = files.begin(); it != files.end();) it = it->second.present ? std::next(it) : files.erase(it);
  }
};

KeptFiles& TheKeptFiles() {
  static KeptFiles* kept = new KeptFiles;  // usable from static destructors
  return *kept;
}

}  // namespace

size_t KeptMutexFileLimit() {
  static const size_t limit = [] {
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kKeptClosedMutexes;
    return std::clamp<size_t>(static_cast<size_t>(files.rlim_cur / 4), 16, kKeptClosedMutexes);
  }();
  return limit;
}

void SetKeptMutexFileAge(std::chrono::milliseconds age) {
  keptAge.store(std::chrono::duration_cast<Clock::duration>(age).count());
}

std::optional<MutexFile> TakeKeptFile(int rootFd, const std::string& name) {
  KeptFiles& kept = TheKeptFiles();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.ClaimForThisProcess();
  const auto found = kept.files.find(name);
  if (found == kept.files.end() || !found->second.present || found->second.file.rootFd != rootFd) return std::nullopt;
  return kept.TakeOut(found->second);
}

bool KeptFileShowsNoMutex(int rootFd, const std::string& name, const std::string& canonical) {
  KeptFiles& kept = TheKeptFiles();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.ClaimForThisProcess();
  const auto found = kept.files.find(name);
  return found != kept.files.end() && found->second.present && found->second.file.rootFd == rootFd &&
         NamesMutex(found->second.file, canonical) && OpenedWord(found->second.file.page).load() == 0;
}

std::optional<MutexFile> KeepFile(MutexFile file) {
  KeptFiles& kept = TheKeptFiles();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.ClaimForThisProcess();
  if (!kept.keeping) return file;
  std::optional<MutexFile> unkept;
  const Clock::time_point now = Clock::now();
  auto entry = kept.files.find(file.name);
  if (entry != kept.files.end() && entry->second.present) {
    // Two descriptors of one name (another handle opened it while this one
    // was closing), or another root's file: the older one is given back.
    unkept = kept.TakeOut(entry->second);
  } else if (kept.present >= KeptMutexFileLimit()) {
    // Full. Names used in turn, more of them than the cache holds, would each
    // push out the next one wanted: the oldest makes room only once it has
    // waited a while unused.
    if (now - kept.oldest->since < Clock::duration(keptAge.load())) return file;
    const auto oldest = kept.files.find(kept.oldest->file.name);
    unkept = kept.TakeOut(oldest->second);
    kept.files.erase(oldest);
  }
  if (entry == kept.files.end()) {
    kept.ForgetAbsentWhenCrowded();
    entry = kept.files.emplace(file.name, Kept{}).first;
  }
  kept.PutNewest(entry->second, std::move(file), now);
  return unkept;
}

std::vector<MutexFile> TakeAllKeptFiles(bool stopKeeping) {
  KeptFiles& kept = TheKeptFiles();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.ClaimForThisProcess();
  if (stopKeeping) kept.keeping = false;
  std::vector<MutexFile> all;
  for (auto& [name, each] : kept.files)
    if (each.present) all.push_back(std::move(each.file));
  kept.Clear();
  return all;
}

}  // namespace standin
