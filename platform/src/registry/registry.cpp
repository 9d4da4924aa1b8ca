// RegOpenKeyExA, RegQueryValueExA and RegCloseKey over the tree of a .reg
// file. An open key is a handle in the stand-in's handle table that holds the
// tree it was opened on, so a reload never pulls a key from under a caller.
#include "standin/registry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "primitives/handle_table.h"
#include "reg_file.h"
#include "standin/input_file.h"
#include "win32/advapi32.h"

namespace standin {
namespace {

// Rights beyond the key-specific ones.
constexpr REGSAM kDelete = 0x00010000u;
constexpr REGSAM kWriteDac = 0x00040000u;
constexpr REGSAM kWriteOwner = 0x00080000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | kDelete | kWriteDac | kWriteOwner;

REGSAM MapGenericRights(REGSAM access) {
  if (access & GENERIC_READ) access |= KEY_READ;
  if (access & GENERIC_WRITE) access |= KEY_WRITE;
  if (access & kGenericAll) access |= KEY_ALL_ACCESS;
  return access;
}

struct Snapshot {
  std::shared_ptr<const RegTree> tree;
  std::string file;
};

struct Registry {
  std::mutex lock;
  bool loaded = false;
  std::optional<std::string> fileOverride;
  Snapshot current;
  std::optional<RegistryLoadError> error;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // usable from static destructors
  return *registry;
}

std::string NamedFileLocked(const Registry& registry) {
  if (registry.fileOverride) return *registry.fileOverride;
  const char* variable = std::getenv("VELMORA_REGISTRY");
  return variable == nullptr ? std::string() : std::string(variable);
}

std::optional<RegistryLoadError> ReadTreeLocked(Registry& registry) {
  const std::string& file = registry.current.file;
  std::string text;
  if (std::string why = ReadInputFile(file, text); !why.empty()) return RegistryLoadError{file, 0, std::move(why)};
  auto parsed = ParseRegFile(text);
  if (auto* fault = std::get_if<RegParseError>(&parsed)) return RegistryLoadError{file, fault->line, std::move(fault->what)};
  registry.current.tree = std::make_shared<const RegTree>(std::move(std::get<RegTree>(parsed)));
  return std::nullopt;
}

void LoadLocked(Registry& registry) {
  registry.loaded = true;
  registry.error.reset();
  registry.current.file = NamedFileLocked(registry);
  registry.current.tree = std::make_shared<const RegTree>();
  if (registry.current.file.empty()) return;
  try {
    registry.error = ReadTreeLocked(registry);
  } catch (const std::bad_alloc&) {
    registry.error = RegistryLoadError{registry.current.file, 0, "cannot be read (out of memory)"};
  }
  if (registry.error) std::fprintf(stderr, "%s\n", FormatRegistryError(*registry.error).c_str());
}

Snapshot CurrentSnapshot() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  if (!registry.loaded) LoadLocked(registry);
  return registry.current;
}

class RegistryKey final : public KernelObject {
 public:
  RegistryKey(Snapshot snapshot, const RegKey* key, REGSAM access)
      : snapshot(std::move(snapshot)), key(key), access(access) {}
  Snapshot snapshot;
  const RegKey* key;  // inside snapshot.tree
  REGSAM access;
};

std::optional<RegRoot> PredefinedRoot(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return RegRoot::kClassesRoot;
  if (key == HKEY_CURRENT_USER) return RegRoot::kCurrentUser;
  if (key == HKEY_LOCAL_MACHINE) return RegRoot::kLocalMachine;
  if (key == HKEY_USERS) return RegRoot::kUsers;
  if (key == HKEY_CURRENT_CONFIG) return RegRoot::kCurrentConfig;
  return std::nullopt;
}

// A predefined root stands open with every right; it is always current.
std::shared_ptr<const RegistryKey> ResolveKey(HKEY key) {
  if (const auto root = PredefinedRoot(key)) {
    Snapshot snapshot = CurrentSnapshot();
    const RegKey* node = &snapshot.tree->Root(*root);
    return std::make_shared<const RegistryKey>(std::move(snapshot), node, KEY_ALL_ACCESS);
  }
  return FindHandleOf<RegistryKey>(key);
}

bool MayWrite(const std::string& file) { return !file.empty() && access(file.c_str(), W_OK) == 0; }

}  // namespace

std::string FormatRegistryError(const RegistryLoadError& error) {
  if (error.line <= 0) return error.file + ": " + error.what;
  return error.file + ":" + std::to_string(error.line) + ": " + error.what;
}

std::optional<RegistryLoadError> RegistryError() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  if (!registry.loaded) LoadLocked(registry);
  return registry.error;
}

void SetRegistryFile(const std::string& path) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.fileOverride = path;
  registry.loaded = false;
}

void ClearRegistryFile() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.fileOverride.reset();
  registry.loaded = false;
}

std::string RegistryFile() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return NamedFileLocked(registry);
}

void ReloadRegistry() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.loaded = false;
}

}  // namespace standin

namespace {

// No exception leaves a system call: memory running out is its error code.
template <typename Call>
LSTATUS Guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LSTATUS OpenKey(HKEY root, LPCSTR subKey, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const auto parent = standin::ResolveKey(root);
  if (parent == nullptr) return ERROR_INVALID_HANDLE;
  const standin::RegKey* key = standin::FindSubkey(*parent->key, subKey == nullptr ? "" : subKey);
  if (key == nullptr) return ERROR_FILE_NOT_FOUND;
  const REGSAM rights = standin::MapGenericRights(access);
  if ((rights & standin::kWriteRights) != 0 && !standin::MayWrite(parent->snapshot.file)) return ERROR_ACCESS_DENIED;
  *result = standin::InsertHandle(std::make_shared<standin::RegistryKey>(parent->snapshot, key, rights));
  return ERROR_SUCCESS;
}

LSTATUS QueryValue(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  const auto open = standin::ResolveKey(key);
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
  if ((open->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const auto it = open->key->values.find(std::string_view(valueName == nullptr ? "" : valueName));
  if (it == open->key->values.end()) return ERROR_FILE_NOT_FOUND;

  const standin::RegValue& value = it->second;
  const DWORD needed = static_cast<DWORD>(value.data.size());
  if (type != nullptr) *type = value.type;
  if (data != nullptr) {
    if (*dataSize < needed) {
      *dataSize = needed;
      return ERROR_MORE_DATA;
    }
    if (needed > 0) std::memcpy(data, value.data.data(), needed);
  }
  if (dataSize != nullptr) *dataSize = needed;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD /*options*/, REGSAM access, PHKEY result) {
  return Guarded([&] { return OpenKey(root, subKey, access, result); });
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
  return Guarded([&] { return QueryValue(key, valueName, reserved, type, data, dataSize); });
}

LSTATUS RegCloseKey(HKEY key) {
  if (standin::PredefinedRoot(key)) return ERROR_SUCCESS;
  if (standin::FindHandleOf<standin::RegistryKey>(key) == nullptr) return ERROR_INVALID_HANDLE;
  standin::RemoveHandle(key);
  return ERROR_SUCCESS;
}
