#include "machine_root.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "mutex_sweep.h"
#include "primitives/process_user.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

// Whether path is a directory of user that nobody else may enter.
bool PrivateFolderOf(const char* path, uid_t user) {
  struct stat status;
  return path != nullptr && path[0] == '/' && stat(path, &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == user && (status.st_mode & 077) == 0;
}

// A folder of user's that only user (or root) may write.
bool FolderOwnedBy(const char* path, uid_t user) {
  struct stat status;
  return path != nullptr && path[0] == '/' && stat(path, &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == user && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string HomeOf(uid_t user) {
  if (FolderOwnedBy(std::getenv("HOME"), user)) return std::getenv("HOME");
  std::vector<char> buffer(4096);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
  return FolderOwnedBy(found->pw_dir, user) ? found->pw_dir : "";
}

// A place of the user's own that no other user can create first.
std::string DefaultRootPath(uid_t user) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); PrivateFolderOf(runtime, user))
    return std::string(runtime) + "/velmora";
  if (user == 0) return "/run/velmora";
  const std::string home = HomeOf(user);
  return home.empty() ? "" : home + "/.velmora";
}

// Opens the root, making it when missing; the reason when it is refused.
int OpenRoot(const std::string& path, std::string* why) {
  if (path.empty() || path[0] != '/') {
    *why = path.empty() ? "this user has no place for one" : "not an absolute path";
    return -1;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = std::string("cannot be made (") + std::strerror(errno) + ")";
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    struct stat entry;
    if (lstat(path.c_str(), &entry) == 0 && (S_ISLNK(entry.st_mode) || !S_ISDIR(entry.st_mode))) {
      *why = S_ISLNK(entry.st_mode) ? "a symbolic link" : "not a directory";
    } else {
      *why = std::strerror(code);
    }
    return -1;
  }
  struct stat status;
  const uid_t user = ProcessUser();
  if (fstat(fd, &status) != 0 || status.st_uid != user) {
    *why = "belongs to user " + std::to_string(status.st_uid) + ", not to this process's user " + std::to_string(user);
  } else if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    *why = std::string("mode ") + mode + ": others may enter it (it must be 0700)";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// One line per refused path and process.
void ReportRefused(const std::string& path, const std::string& why) {
  static std::set<std::pair<pid_t, std::string>> reported;  // under the caller's lock
  if (!reported.emplace(getpid(), path).second) return;
  const std::string line = "machine root " + path + ": " + why + "; no named mutex can be opened there\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

struct Resolved {
  pid_t pid;  // a forked child resolves (and sweeps) anew
  MachineRoot root;
};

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

}  // namespace

// Read on every call; the default is worked out once per user.
const std::string& MachineRootPath() {
  struct Last {
    bool set = false;
    std::string value;
    uid_t user = 0;
    std::string path;
    bool known = false;
  };
  thread_local Last last;
  const char* value = RootVariable();
  const uid_t user = ProcessUser();
  if (!last.known || last.set != (value != nullptr) || (value != nullptr && last.value != value) ||
      (value == nullptr && last.user != user)) {
    last.known = true;
    last.set = value != nullptr;
    last.value = value == nullptr ? "" : value;
    last.user = user;
    last.path = value != nullptr ? last.value : DefaultRootPath(user);
  }
  return last.path;
}

bool CurrentMachineRoot(const std::string& path, MachineRoot* root, DWORD* error) {
  // The thread's last answer, checked without the lock. A root once
  // resolved stays open for the process's lifetime.
  struct Last {
    std::string path;
    Resolved resolved{0, {}};
  };
  thread_local Last last;
  const pid_t self = static_cast<pid_t>(GetCurrentProcessId());
  if (last.resolved.pid == self && last.path == path) {
    *root = last.resolved.root;
    return true;
  }
  static std::mutex lock;
  static auto* resolved = new std::map<std::string, Resolved>;  // usable from static destructors
  std::lock_guard<std::mutex> guard(lock);
  auto it = resolved->find(path);
  if (it != resolved->end() && it->second.pid == self) {
    *root = it->second.root;
    last = Last{path, it->second};
    return true;
  }
  std::string why;
  MachineRoot fresh;
  fresh.fd = OpenRoot(path, &why);
  if (fresh.fd < 0) {
    ReportRefused(path, why);
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  SweepDeadObjects(fresh.fd);
  // An inherited descriptor stays open for the parent's sake.
  (*resolved)[path] = Resolved{self, fresh};
  *root = fresh;
  last = Last{path, Resolved{self, fresh}};
  return true;
}

}  // namespace standin
