// Windows: Velmora.dll from the folder of this program, loaded by its full
// path, so that no other folder of the search order is looked in.
#include <windows.h>

#include "library.h"
#include "windows_error.h"

namespace {

constexpr char kLibraryName[] = "Velmora.dll";
constexpr wchar_t kLibraryNameW[] = L"Velmora.dll";

// UTF-8, for the error lines.
std::string Narrow(const std::wstring& text) {
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

// The full path of this program; false, with error set, when the system does
// not give it.
bool ProgramPath(std::wstring& path, std::string& error) {
  // A path may be longer than MAX_PATH: grow the area until the name fits (a
  // name that fills it was cut).
  for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
    path.resize(size);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) {
      error = "cannot find the folder of this program: " + WindowsErrorText(GetLastError());
      return false;
    }
    if (length < size) {
      path.resize(length);
      return true;
    }
  }
  error = "cannot find the folder of this program: its path is too long";
  return false;
}

}  // namespace

const char* VelmoraLibrary::FileName() { return kLibraryName; }

std::unique_ptr<VelmoraLibrary> VelmoraLibrary::Load(std::string& error) {
  std::wstring path;
  if (!ProgramPath(path, error)) return nullptr;
  path.erase(path.find_last_of(L"\\/") + 1);  // npos + 1: no folder, the name alone
  path += kLibraryNameW;
  // A library that cannot be loaded is an error line, never a message box.
  DWORD errorMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &errorMode);
  HMODULE module = LoadLibraryW(path.c_str());
  const DWORD failure = GetLastError();
  SetThreadErrorMode(errorMode, nullptr);
  if (module == nullptr) {
    error = "cannot load " + Narrow(path) + ": " + WindowsErrorText(failure);
    return nullptr;
  }
  return std::unique_ptr<VelmoraLibrary>(new VelmoraLibrary(module));
}

VelmoraLibrary::~VelmoraLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* VelmoraLibrary::FindExport(const char* name, std::string& error) const {
  void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
  if (address == nullptr) error = std::string(kLibraryName) + " has no export " + name;
  return address;
}
