#include "folder_listing.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace standin {
namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool ListedBefore(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const char ua = UpperAscii(a[i]);
    const char ub = UpperAscii(b[i]);
    if (ua != ub) return static_cast<unsigned char>(ua) < static_cast<unsigned char>(ub);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Upper-cases text for a short name; lossy is set when a character had to
// be dropped or replaced.
std::string ShortCharacters(const std::string& text, bool& lossy) {
  std::string result;
  for (char c : text) {
    if (c == ' ' || c == '.') {
      lossy = true;
    } else if (std::strchr("+,;=[]", c) != nullptr) {
      result.push_back('_');
      lossy = true;
    } else {
      result.push_back(UpperAscii(c));
    }
  }
  return result;
}

struct ShortParts {
  std::string base;       // what is left of the base, upper case
  std::string extension;  // what is left of the extension, upper case
  bool needsAlias = false;
};

ShortParts SplitForShortName(const std::string& name) {
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string base = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot + 1) : std::string();
  ShortParts parts;
  bool lossy = false;
  parts.base = ShortCharacters(base, lossy);
  parts.extension = ShortCharacters(extension, lossy);
  parts.needsAlias = lossy || base.size() > 8 || extension.size() > 3;
  return parts;
}

}  // namespace

std::optional<std::vector<std::string>> ListFolder(const std::string& hostFolder) {
  DIR* folder = opendir(hostFolder.empty() ? "." : hostFolder.c_str());
  if (folder == nullptr) return std::nullopt;
  std::vector<std::string> entries;
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.emplace_back(entry->d_name);
  }
  closedir(folder);
  std::sort(entries.begin(), entries.end(), ListedBefore);
  return entries;
}

std::vector<std::string> ShortAliases(const std::vector<std::string>& sortedEntries) {
  std::vector<std::string> aliases;
  aliases.reserve(sortedEntries.size());
  std::map<std::pair<std::string, std::string>, unsigned> counts;
  for (const std::string& name : sortedEntries) {
    const ShortParts parts = SplitForShortName(name);
    if (!parts.needsAlias) {
      aliases.emplace_back();
      continue;
    }
    const std::string prefix = parts.base.substr(0, 6);
    const std::string extension = parts.extension.substr(0, 3);
    const std::string tail = "~" + std::to_string(++counts[{prefix, extension}]);
    std::string alias = prefix.substr(0, tail.size() < 8 ? 8 - tail.size() : 0) + tail;
    if (!extension.empty()) alias += "." + extension;
    aliases.push_back(std::move(alias));
  }
  return aliases;
}

}  // namespace standin
