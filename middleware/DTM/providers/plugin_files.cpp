#include "middleware/DTM/providers/plugin_files.h"

#include <cstdio>
#include <cstring>

#include "win32/kernel32.h"

namespace {
constexpr size_t kPathSize = MAX_PATH;  // paths with their NUL
}

size_t GetModuleFolder(HMODULE module, char* folder, size_t folderSize) {
  if (folder == nullptr || folderSize == 0) return 0;
  char path[kPathSize] = {};
  // A path cut to fit would name another folder.
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path) return 0;
  // Where the long form cannot be had or does not fit, the call leaves the
  // path as it was, and that path still names the folder.
  GetLongPathNameA(path, path, sizeof path);
  const char* lastBackslash = std::strrchr(path, '\\');
  if (lastBackslash == nullptr) return 0;
  const size_t folderLength = static_cast<size_t>(lastBackslash - path) + 1;
  if (folderLength >= folderSize) return 0;
  std::memcpy(folder, path, folderLength);
  folder[folderLength] = '\0';
  return folderLength;
}

uint32_t FindPluginFiles(const char* folder, const char* pattern, char* list, size_t listSize) {
  if (folder == nullptr || *folder == '\0' || pattern == nullptr || list == nullptr) return 0;
  const size_t folderLength = std::strlen(folder);
  const char* separator = folder[folderLength - 1] == '\\' ? "" : "\\";
  char searchText[kPathSize] = {};
  const int searchLength = std::snprintf(searchText, sizeof searchText, "%s%s%s", folder, separator, pattern);
  if (searchLength < 0 || static_cast<size_t>(searchLength) >= sizeof searchText) return 0;
  const size_t prefixLength = folderLength + std::strlen(separator);  // the folder with its backslash

  WIN32_FIND_DATAA match{};
  HANDLE search = FindFirstFileA(searchText, &match);
  if (search == INVALID_HANDLE_VALUE) return 0;
  uint32_t count = 0;
  size_t position = 0;
  do {
    const size_t nameLength = strnlen(match.cFileName, sizeof match.cFileName);
    const size_t pathLength = prefixLength + nameLength;
    if (pathLength >= kPathSize) continue;
    if (pathLength + 1 > listSize - position) break;
    std::memcpy(list + position, searchText, prefixLength);
    std::memcpy(list + position + prefixLength, match.cFileName, nameLength);
    list[position + pathLength] = '\0';
    position += pathLength + 1;
    ++count;
  } while (FindNextFileA(search, &match));
  FindClose(search);
  return count;
}
