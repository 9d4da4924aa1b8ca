// velmora on Linux: the program proper is a library (libvelmora_host.so) that
// links the platform library, so that a platform library that is missing is
// the host's own error line and status, not the system loader's. Both are
// loaded from beside this program, the platform library first and for all.
#include <dlfcn.h>

#include <iostream>
#include <string>

#include "exit_status.h"
#include "program_folder_library.h"

int main(int argc, char** argv) {
  using Entry = int(int, char**);
  std::string error;
  void* entry = nullptr;
  if (LoadBesideProgram("libvelmora_platform.so", RTLD_NOW | RTLD_GLOBAL, error) != nullptr)
    if (void* host = LoadBesideProgram("libvelmora_host.so", RTLD_NOW | RTLD_LOCAL, error); host != nullptr)
      if ((entry = dlsym(host, "velmora_host_main")) == nullptr) error = "libvelmora_host.so has no entry point";
  if (entry == nullptr) {
    std::cerr << "velmora: " << error << std::endl;
    return kExitLibraryError;
  }
  return reinterpret_cast<Entry*>(entry)(argc, argv);
}
