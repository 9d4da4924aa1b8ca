#include "library.h"

#include <dlfcn.h>

#include "program_folder_library.h"

namespace {

constexpr char kLibraryName[] = "libVelmora.so";

}  // namespace

const char* VelmoraLibrary::FileName() { return kLibraryName; }

std::unique_ptr<VelmoraLibrary> VelmoraLibrary::Load(std::string& error) {
  void* handle = LoadBesideProgram(kLibraryName, RTLD_NOW | RTLD_LOCAL, error);
  return handle == nullptr ? nullptr : std::unique_ptr<VelmoraLibrary>(new VelmoraLibrary(handle));
}

VelmoraLibrary::~VelmoraLibrary() { dlclose(handle_); }

void* VelmoraLibrary::FindExport(const char* name, std::string& error) const {
  void* address = dlsym(handle_, name);
  if (address == nullptr) error = std::string(kLibraryName) + " has no export " + name;
  return address;
}
