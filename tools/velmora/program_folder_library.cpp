#include "program_folder_library.h"

#include <dlfcn.h>

#include <filesystem>

void* LoadBesideProgram(const char* name, int flags, std::string& error) {
  std::error_code failure;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) {
    error = "cannot find the folder of this program: " + failure.message();
    return nullptr;
  }
  const std::filesystem::path folder = self.parent_path();
  std::string reasons;
  for (const std::filesystem::path& candidate : {folder / name, folder.parent_path() / "lib" / name}) {
    const std::string path = candidate.lexically_normal().string();
    if (void* handle = dlopen(path.c_str(), flags); handle != nullptr) return handle;
    // dlerror names the file again; the path is said once.
    std::string why = dlerror();
    if (why.starts_with(path + ": ")) why.erase(0, path.size() + 2);
    reasons += (reasons.empty() ? "cannot load " : "; nor ") + path + ": " + why;
  }
  error = reasons;
  return nullptr;
}
