#include "machine_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "mutex_file.h"
#include "mutex_name.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

constexpr size_t kMaxRootLength = 64;
constexpr int kMaxCandidates = 64;

enum class Probe { kMissing, kTrusted, kForeign };

// Opens a candidate directory without following a link to it.
// One that others may write must have the sticky bit; one still private is
// being made by a process of its owner.
Probe OpenCandidate(const std::string& path, MachineRoot* found) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Probe::kMissing : Probe::kForeign;
  struct stat status;
  const uid_t self = geteuid();
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0) &&
      (status.st_uid == 0 || status.st_uid == self)) {
    found->fd = fd;
    found->owner = status.st_uid;
    return Probe::kTrusted;
  }
  close(fd);
  return Probe::kForeign;
}

// Makes the directory: private until its mode is set, which the umask
// would otherwise cut.
Probe MakeCandidate(const std::string& path, MachineRoot* found) {
  if (mkdir(path.c_str(), 0700) != 0) return errno == EEXIST ? OpenCandidate(path, found) : Probe::kForeign;
  const Probe probe = OpenCandidate(path, found);
  if (probe == Probe::kTrusted && fchmod(found->fd, 01777) != 0) {
    close(found->fd);
    return Probe::kForeign;
  }
  return probe;
}

// Walks the candidates up to the first missing one: the first root-owned
// one wins, else the first of the process's own user, else a new one there.
bool Resolve(const std::string& name, MachineRoot* root) {
  const std::string base = std::string(kObjectBase) + "/" + name;
  MachineRoot own;
  for (int i = 0; i < kMaxCandidates; ++i) {
    const std::string path = i == 0 ? base : base + "." + std::to_string(i);
    MachineRoot found;
    Probe probe = OpenCandidate(path, &found);
    if (probe == Probe::kMissing) {
      if (own.fd >= 0) break;
      probe = MakeCandidate(path, &found);
    }
    if (probe != Probe::kTrusted) continue;
    if (found.owner == 0) {
      if (own.fd >= 0) close(own.fd);
      *root = found;
      return true;
    }
    if (own.fd < 0) {
      own = found;
    } else {
      close(found.fd);
    }
  }
  *root = own;
  return own.fd >= 0;
}

struct Resolved {
  pid_t pid;  // a forked child resolves (and sweeps) anew
  MachineRoot root;
};

}  // namespace

// The variable's value, looked up anew only when the environment moved:
// the thread remembers where the entry was (or where the list ended) and
// which text was there. setenv and putenv put a new text in place, unsetenv
// moves the later entries; a text changed in place is read as it is now.
const char* RootVariable() {
  static constexpr char kPrefix[] = "VELMORA_SHM_ROOT=";
  static constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  struct Known {
    char** list = nullptr;
    size_t index = 0;
    const char* entry = nullptr;
  };
  thread_local Known known;
  char** list = environ;
  if (list == nullptr) return nullptr;
  if (list != known.list || list[known.index] != known.entry) {
    size_t index = 0;
    while (list[index] != nullptr && std::strncmp(list[index], kPrefix, kPrefixLength) != 0) ++index;
    known = Known{list, index, list[index]};
  }
  return known.entry == nullptr ? nullptr : known.entry + kPrefixLength;
}

// Read on every call, sanitised only when it changed.
const std::string& MachineRootName() {
  struct Last {
    bool set = false;
    std::string value;
    std::string root = "velmora";
  };
  thread_local Last last;
  const char* value = RootVariable();
  if (last.set != (value != nullptr) || (value != nullptr && last.value != value)) {
    last.set = value != nullptr;
    last.value = value == nullptr ? "" : value;
    last.root = Sanitised(last.value, kMaxRootLength);
    if (last.root.empty()) last.root = "velmora";
  }
  return last.root;
}

bool CurrentMachineRoot(const std::string& name, MachineRoot* root, DWORD* error) {
  // The thread's last answer, checked without the lock. A root once
  // resolved stays open for the process's lifetime.
  struct Last {
    std::string name;
    Resolved resolved{0, {}};
  };
  thread_local Last last;
  const pid_t self = static_cast<pid_t>(GetCurrentProcessId());
  if (last.resolved.pid == self && last.name == name) {
    *root = last.resolved.root;
    return true;
  }
  static std::mutex lock;
  static auto* resolved = new std::map<std::string, Resolved>;  // usable from static destructors
  std::lock_guard<std::mutex> guard(lock);
  auto it = resolved->find(name);
  if (it != resolved->end() && it->second.pid == self) {
    *root = it->second.root;
    last = Last{name, it->second};
    return true;
  }
  MachineRoot fresh;
  if (!Resolve(name, &fresh)) {
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  SweepDeadObjects(fresh);
  // An inherited descriptor stays open for the parent's sake.
  (*resolved)[name] = Resolved{self, fresh};
  *root = fresh;
  last = Last{name, Resolved{self, fresh}};
  return true;
}

}  // namespace standin
