// GetLongPathNameA: every component that is not an entry of its folder is
// read as a short alias (folder_listing.h) and replaced by the entry's name.
// Links are not resolved: the long form names the same entries, as on the
// real system.
#include <sys/stat.h>
#include <strings.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "folder_listing.h"
#include "win32/kernel32.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool Exists(const std::string& hostPath) {
  struct stat info;
  return lstat(hostPath.c_str(), &info) == 0;
}

// The entry that component names in hostFolder; when there is none, error
// tells whether the folder or the entry was missing.
std::optional<std::string> LongName(const std::string& hostFolder, const std::string& component, bool last,
                                    DWORD& error) {
  const std::string folder = hostFolder.empty() ? "." : hostFolder;
  if (Exists(folder + "/" + component)) return component;
  error = last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  const std::optional<std::vector<std::string>> entries = standin::ListFolder(folder);
  if (!entries) {
    error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  const std::vector<std::string> aliases = standin::ShortAliases(*entries);
  for (size_t i = 0; i < aliases.size(); ++i)
    if (!aliases[i].empty() && strcasecmp(aliases[i].c_str(), component.c_str()) == 0) return (*entries)[i];
  return std::nullopt;
}

}  // namespace

// As the real call: the result is the long form's length; when it does not
// fit size characters with its terminator, the size it needs (terminator
// included) and the area is left as it was. shortPath and longPath may be
// the same area.
DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD size) {
  if (shortPath == nullptr || *shortPath == '\0' || (longPath == nullptr && size > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string input(shortPath);
  std::string result;      // Windows form
  std::string hostFolder;  // the folder of the next component, host form
  size_t i = 0;
  while (i < input.size()) {
    if (IsSeparator(input[i])) {
      result.push_back('\\');
      hostFolder.push_back('/');
      ++i;
      continue;
    }
    size_t end = i;
    while (end < input.size() && !IsSeparator(input[end])) ++end;
    const std::string component = input.substr(i, end - i);
    DWORD error = ERROR_SUCCESS;
    const std::optional<std::string> name = LongName(hostFolder, component, end == input.size(), error);
    if (!name) {
      SetLastError(error);
      return 0;
    }
    result += *name;
    hostFolder += *name;
    i = end;
  }
  if (result.size() >= size) return static_cast<DWORD>(result.size() + 1);
  std::memcpy(longPath, result.c_str(), result.size() + 1);
  return static_cast<DWORD>(result.size());
}
