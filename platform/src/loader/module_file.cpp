// GetModuleFileNameA: the host executable (from /proc/self/exe, or the path a
// test put in its place) and the modules the loader knows, in Windows form.
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "files/paths.h"
#include "loader.h"
#include "standin/executable_path.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

struct ExecutableOverride {
  std::mutex lock;
  std::optional<std::string> path;
};

ExecutableOverride& TheOverride() {
  static ExecutableOverride* state = new ExecutableOverride;
  return *state;
}

std::optional<std::string> ExecutablePath() {
  {
    ExecutableOverride& state = TheOverride();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.path) return state.path;
  }
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return target.string();
}

}  // namespace

void SetExecutablePathOverride(const std::string& path) {
  ExecutableOverride& state = TheOverride();
  std::lock_guard<std::mutex> guard(state.lock);
  state.path = path;
}

void ClearExecutablePathOverride() {
  ExecutableOverride& state = TheOverride();
  std::lock_guard<std::mutex> guard(state.lock);
  state.path.reset();
}

}  // namespace standin

// As the real call: a path that does not fit is cut to size - 1 characters
// and terminated, and the result is size with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size) {
  if (path == nullptr && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name;
  if (module == nullptr) {
    const std::optional<std::string> executable = standin::ExecutablePath();
    if (!executable) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    name = *executable;
  } else if (!standin::LoadedModuleName(module, name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::string windows = standin::ToWindowsPath(name);
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (windows.size() >= size) {
    std::memcpy(path, windows.data(), size - 1);
    path[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(path, windows.c_str(), windows.size() + 1);
  return static_cast<DWORD>(windows.size());
}
