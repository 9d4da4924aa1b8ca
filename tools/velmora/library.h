// The library, loaded from the folder of this executable, as an installer
// loads the DLL that ships beside it: Velmora.dll on Windows (that folder
// only), libVelmora.so on the stand-in (that folder, then ../lib beside it,
// the layout that `cmake --install` makes).
#pragma once

#include <memory>
#include <string>

class VelmoraLibrary {
 public:
  // The library's file name on this system.
  static const char* FileName();

  // Null when the library cannot be loaded; error then says why.
  static std::unique_ptr<VelmoraLibrary> Load(std::string& error);
  ~VelmoraLibrary();
  VelmoraLibrary(const VelmoraLibrary&) = delete;
  VelmoraLibrary& operator=(const VelmoraLibrary&) = delete;

  // The export name with the type that velmora/velmora.h gives it, for
  // example Export<decltype(KDX_Velmora)>("KDX_Velmora", error).
  template <class Function>
  Function* Export(const char* name, std::string& error) const {
    return reinterpret_cast<Function*>(FindExport(name, error));
  }

 private:
  explicit VelmoraLibrary(void* handle) : handle_(handle) {}
  void* FindExport(const char* name, std::string& error) const;

  void* handle_;
};
