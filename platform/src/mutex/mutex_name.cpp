// The file name of an object stays valid (at most 255 characters of
// [A-Za-z0-9._-]) and unique: the name space; up to 80 characters of the name
// for the reader; and a 128-bit hash of the canonical name, which the file
// also holds in full to be checked on every open.
#include "mutex_name.h"

#include <cstdint>
#include <cstring>

#include "system/system_settings.h"

namespace standin {
namespace {

constexpr size_t kReadableLength = 80;

bool IsPortable(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

uint64_t MultiplyShift(const std::string& text) {
  uint64_t hash = 0x9e3779b97f4a7c15ull ^ text.size();
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0xc6a4a7935bd1e995ull;
    hash ^= hash >> 47;
  }
  return hash;
}

// Parses "N\" at the start of text into the session id; returns the length
// consumed, or 0.
size_t ParseSession(const char* text, DWORD* session) {
  uint64_t value = 0;
  size_t length = 0;
  for (; text[length] >= '0' && text[length] <= '9'; ++length) {
    value = value * 10 + static_cast<uint64_t>(text[length] - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (length == 0 || text[length] != '\\') return 0;
  *session = static_cast<DWORD>(value);
  return length + 1;
}

// 16 hex digits; snprintf would cost a good part of an open.
void AppendHex(std::string& out, uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// text cut to limit characters, each outside [A-Za-z0-9_-] replaced by '_'.
std::string Sanitised(const std::string& text, size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    out.push_back(IsPortable(c) ? c : '_');
  }
  return out;
}

}  // namespace

bool ResolveObjectName(const char* name, ObjectName* resolved, DWORD* error) {
  DWORD session = ProcessSessionId();
  bool global = false;
  const char* rest = name;
  if (StartsWith(name, "Global\\")) {
    global = true;
    rest = name + 7;
  } else if (StartsWith(name, "Local\\")) {
    rest = name + 6;
  } else if (StartsWith(name, "Session\\")) {
    const size_t consumed = ParseSession(name + 8, &session);
    if (consumed == 0) {
      *error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    rest = name + 8 + consumed;
  }
  if (*rest == '\0') {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  if (std::strchr(rest, '\\') != nullptr) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  const std::string space = global ? "Global" : "Session\\" + std::to_string(session);
  resolved->canonical = space + "\\" + rest;
  if (resolved->canonical.size() > kMaxObjectName) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  resolved->file = (global ? std::string("g") : "s" + std::to_string(session)) + "." +
                       Sanitised(rest, kReadableLength) + ".";
  AppendHex(resolved->file, Fnv1a(resolved->canonical));
  AppendHex(resolved->file, MultiplyShift(resolved->canonical));
  return true;
}

const RootedName* NameCache::Resolve(const char* name, const std::string& rootPath, DWORD* error) {
  const DWORD session = ProcessSessionId();
  const auto matches = [&](const Entry& entry) {
    return entry.used && entry.session == session && entry.raw == name && entry.root == rootPath;
  };
  if (last_ != nullptr && matches(*last_)) return &last_->rooted;  // a create after its open
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char* c = name; *c != '\0'; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 0x100000001b3ull;
  Entry& entry = entries_[hash % entries_.size()];
  last_ = &entry;
  if (matches(entry)) return &entry.rooted;
  entry.used = false;
  if (!ResolveObjectName(name, &entry.rooted.object, error)) return nullptr;
  entry.raw = name;
  entry.session = session;
  entry.root = rootPath;
  entry.rooted.key = std::make_shared<const std::string>(rootPath + "/" + entry.rooted.object.canonical);
  entry.used = true;
  return &entry.rooted;
}

}  // namespace standin
