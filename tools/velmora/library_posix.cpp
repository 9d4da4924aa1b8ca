#include "library.h"

#include <dlfcn.h>

#include <filesystem>

namespace {

constexpr char kLibraryName[] = "libVelmora.so";

}  // namespace

const char* VelmoraLibrary::FileName() { return kLibraryName; }

std::unique_ptr<VelmoraLibrary> VelmoraLibrary::Load(std::string& error) {
  std::error_code failure;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) {
    error = "cannot find the folder of this program: " + failure.message();
    return nullptr;
  }
  const std::string path = (self.parent_path() / kLibraryName).string();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = "cannot load " + path + ": " + dlerror();
    return nullptr;
  }
  return std::unique_ptr<VelmoraLibrary>(new VelmoraLibrary(handle));
}

VelmoraLibrary::~VelmoraLibrary() { dlclose(handle_); }

void* VelmoraLibrary::FindExport(const char* name, std::string& error) const {
  void* address = dlsym(handle_, name);
  if (address == nullptr) error = std::string(kLibraryName) + " has no export " + name;
  return address;
}
