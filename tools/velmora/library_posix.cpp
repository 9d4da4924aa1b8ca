#include "library.h"

#include <dlfcn.h>

#include <filesystem>

namespace {

constexpr char kLibraryName[] = "libVelmora.so";

}  // namespace

const char* VelmoraLibrary::FileName() { return kLibraryName; }

// The program's own folder first, as an installer keeps the library beside
// it; then ../lib beside that folder, where `cmake --install` puts the
// library of PREFIX/bin/velmora. No other folder is looked in.
std::unique_ptr<VelmoraLibrary> VelmoraLibrary::Load(std::string& error) {
  std::error_code failure;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) {
    error = "cannot find the folder of this program: " + failure.message();
    return nullptr;
  }
  const std::filesystem::path folder = self.parent_path();
  std::string reasons;
  for (const std::filesystem::path& candidate : {folder / kLibraryName, folder.parent_path() / "lib" / kLibraryName}) {
    const std::string path = candidate.lexically_normal().string();
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); handle != nullptr)
      return std::unique_ptr<VelmoraLibrary>(new VelmoraLibrary(handle));
    // dlerror names the file again; the path is said once.
    std::string why = dlerror();
    if (why.starts_with(path + ": ")) why.erase(0, path.size() + 2);
    reasons += (reasons.empty() ? "cannot load " : "; nor ") + path + ": " + why;
  }
  error = reasons;
  return nullptr;
}

VelmoraLibrary::~VelmoraLibrary() { dlclose(handle_); }

void* VelmoraLibrary::FindExport(const char* name, std::string& error) const {
  void* address = dlsym(handle_, name);
  if (address == nullptr) error = std::string(kLibraryName) + " has no export " + name;
  return address;
}
