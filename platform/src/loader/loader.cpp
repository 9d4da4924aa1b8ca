// LoadLibraryA/W, GetProcAddress and FreeLibrary over dlopen, dlsym and
// dlclose, with the stand-in's built-in modules.
#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "files/paths.h"
#include "loader.h"
#include "standin/modules.h"
#include "win32/kernel32.h"

namespace standin {
namespace {

struct Builtin {
  BuiltinExportLookup lookup;
  bool hidden = false;
};

// A built-in's entry stays when its last reference goes, unloaded (no
// references), so that loading it again makes no entry.
struct LoadedModule {
  void* dl = nullptr;          // dlopen handle, or null for a built-in
  const Builtin* builtin = nullptr;
  int references = 0;
};

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct Loader {
  std::mutex lock;
  std::map<std::string, Builtin, CaseLess> builtins;
  std::map<uintptr_t, LoadedModule> modules;  // keyed by the HMODULE value
};

Loader& TheLoader() {
  static Loader* loader = new Loader;
  return *loader;
}

// The loaded module behind an HMODULE, or modules.end().
std::map<uintptr_t, LoadedModule>::iterator FindLoaded(Loader& loader, HMODULE module) {
  const auto it = loader.modules.find(reinterpret_cast<uintptr_t>(module));
  return it == loader.modules.end() || it->second.references == 0 ? loader.modules.end() : it;
}

// The HMODULE of a built-in is the address of its table entry; that of a
// file is its dlopen handle. Both stay unique while loaded.
HMODULE LoadLocked(Loader& loader, const std::string& name) {
  auto builtin = loader.builtins.find(name);
  // An entry may be hidden before its module registers itself; until then it
  // is no built-in.
  if (builtin != loader.builtins.end() && (builtin->second.hidden || builtin->second.lookup != nullptr)) {
    if (builtin->second.hidden) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    const auto key = reinterpret_cast<uintptr_t>(&builtin->second);
    LoadedModule& module = loader.modules[key];
    module.builtin = &builtin->second;
    ++module.references;
    return reinterpret_cast<HMODULE>(key);
  }
  void* dl = dlopen(ToHostPath(name.c_str()).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  LoadedModule& module = loader.modules[reinterpret_cast<uintptr_t>(dl)];
  if (module.references > 0) dlclose(dl);  // dlopen counted it again; one count per entry is enough
  module.dl = dl;
  ++module.references;
  return reinterpret_cast<HMODULE>(dl);
}

}  // namespace

void RegisterBuiltinModule(const char* moduleName, BuiltinExportLookup lookup) {
  Loader& loader = TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  loader.builtins[moduleName].lookup = lookup;
}

void SetBuiltinModuleHidden(const char* moduleName, bool hidden) {
  Loader& loader = TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  // Kept for a module not registered yet: the order in which the stand-in's
  // units start must not decide whether a setting holds.
  loader.builtins[moduleName].hidden = hidden;
}

bool LoadedModuleName(HMODULE module, std::string& name) {
  Loader& loader = TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  const auto it = FindLoaded(loader, module);
  if (it == loader.modules.end()) return false;
  if (it->second.builtin != nullptr) {
    for (const auto& [builtinName, builtin] : loader.builtins)
      if (&builtin == it->second.builtin) name = builtinName;
    return true;
  }
  link_map* map = nullptr;
  if (dlinfo(it->second.dl, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
  name = map->l_name;
  return true;
}

}  // namespace standin

HMODULE LoadLibraryA(LPCSTR name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  standin::Loader& loader = standin::TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  return standin::LoadLocked(loader, name);
}

HMODULE LoadLibraryW(LPCWSTR name) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Module names are ASCII here; anything else cannot name a module of ours.
  std::string narrow;
  for (; *name != 0; ++name) {
    if (*name > 0x7F) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    narrow.push_back(static_cast<char>(*name));
  }
  standin::Loader& loader = standin::TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  return standin::LoadLocked(loader, narrow);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  standin::Loader& loader = standin::TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  const auto it = FindLoaded(loader, module);
  if (it == loader.modules.end() || name == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A value below 0x10000 is an ordinal, not a name; no module here has any.
  if (reinterpret_cast<uintptr_t>(name) <= 0xFFFF) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  FARPROC proc = nullptr;
  if (it->second.builtin != nullptr) {
    proc = it->second.builtin->lookup(name);
  } else {
    proc = reinterpret_cast<FARPROC>(dlsym(it->second.dl, name));
  }
  if (proc == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return proc;
}

BOOL FreeLibrary(HMODULE module) {
  standin::Loader& loader = standin::TheLoader();
  std::lock_guard<std::mutex> guard(loader.lock);
  const auto it = FindLoaded(loader, module);
  if (it == loader.modules.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--it->second.references == 0 && it->second.dl != nullptr) {
    dlclose(it->second.dl);
    loader.modules.erase(it);
  }
  return TRUE;
}
