// FindFirstFileA, FindNextFileA, FindClose: a scan of one folder for the
// names that match the last component of the pattern.
//
// "*" matches any run of characters, "?" exactly one, and letters match
// without regard to ASCII case; "*.*" matches every name, as on the real
// system. Patterns are matched against the long names only. The matches are
// taken when the search starts and delivered in the listing order of
// folder_listing.h (sorted by name), without "." and "..".
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "folder_listing.h"
#include "paths.h"
#include "primitives/handle_table.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

class FileSearch final : public KernelObject {
 public:
  std::vector<WIN32_FIND_DATAA> matches;
  size_t next = 0;
};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*") return true;
  size_t p = 0;
  size_t n = 0;
  size_t starAt = std::string::npos;  // pattern position after the last '*'
  size_t starName = 0;                // name position that '*' has reached
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = ++p;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::string::npos) {
      p = starAt;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Seconds between 1601-01-01 and 1970-01-01, and FILETIME ticks per second.
constexpr uint64_t kEpochDifference = 11644473600ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

FILETIME ToFileTime(const timespec& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.tv_sec) + kEpochDifference) * kTicksPerSecond +
                         static_cast<uint64_t>(time.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void CopyName(char* area, size_t areaSize, const std::string& name) {
  const size_t length = std::min(name.size(), areaSize - 1);
  std::memcpy(area, name.data(), length);
  area[length] = '\0';
}

WIN32_FIND_DATAA Describe(const std::string& hostFolder, const std::string& name, const std::string& alias) {
  WIN32_FIND_DATAA data{};
  struct stat info;
  if (stat((hostFolder + "/" + name).c_str(), &info) == 0) {
    data.dwFileAttributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    data.ftCreationTime = ToFileTime(info.st_ctim);
    data.ftLastAccessTime = ToFileTime(info.st_atim);
    data.ftLastWriteTime = ToFileTime(info.st_mtim);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
  } else {
    data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;  // a dangling link
  }
  CopyName(data.cFileName, sizeof data.cFileName, name);
  CopyName(data.cAlternateFileName, sizeof data.cAlternateFileName, alias);
  return data;
}

}  // namespace
}  // namespace standin

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (pattern == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string text(pattern);
  const size_t separator = text.find_last_of("\\/");
  const std::string folder = separator == std::string::npos ? std::string() : text.substr(0, separator + 1);
  const std::string namePattern = separator == std::string::npos ? text : text.substr(separator + 1);
  const std::string hostFolder = folder.empty() ? "." : standin::ToHostPath(folder.c_str());
  const std::optional<std::vector<std::string>> entries = standin::ListFolder(hostFolder);
  if (!entries) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<standin::FileSearch>();
  if (!namePattern.empty()) {
    const std::vector<std::string> aliases = standin::ShortAliases(*entries);
    for (size_t i = 0; i < entries->size(); ++i)
      if (standin::MatchesPattern(namePattern, (*entries)[i]))
        search->matches.push_back(standin::Describe(hostFolder, (*entries)[i], aliases[i]));
  }
  if (search->matches.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = search->matches[0];
  search->next = 1;
  return standin::InsertHandle(std::move(search));
}

BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data) {
  const std::shared_ptr<standin::FileSearch> state = standin::FindHandleOf<standin::FileSearch>(search);
  if (state == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (state->next >= state->matches.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = state->matches[state->next++];
  return TRUE;
}

BOOL FindClose(HANDLE search) {
  if (standin::FindHandleOf<standin::FileSearch>(search) == nullptr || !standin::RemoveHandle(search)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
