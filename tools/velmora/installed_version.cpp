#include "installed_version.h"

#include "win32/advapi32.h"

namespace {

constexpr char kKey[] = "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\KDXCSP_52_73_2G";
constexpr char kValue[] = "Version";
constexpr DWORD kValueSize = 260;

}  // namespace

std::string InstalledVersionKey() { return std::string("HKEY_LOCAL_MACHINE\\") + kKey + ", value " + kValue; }

std::optional<std::string> ReadInstalledVersion() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, CSP_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  BYTE data[kValueSize + 1] = {};
  DWORD size = kValueSize;
  const bool read = RegQueryValueExA(key, kValue, nullptr, nullptr, data, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!read) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data));
}
