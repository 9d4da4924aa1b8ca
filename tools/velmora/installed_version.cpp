#include "installed_version.h"

#include "win32/advapi32.h"

namespace {

constexpr char kKey[] = "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\KDXCSP_52_73_2G";
constexpr char kValue[] = "Version";
constexpr DWORD kValueSize = 260;

InstalledVersion Unreadable(const std::string& why) { return {std::nullopt, true, why}; }

}  // namespace

std::string InstalledVersionKey() { return std::string("HKEY_LOCAL_MACHINE\\") + kKey; }

std::string InstalledVersionValue() { return kValue; }

InstalledVersion ReadInstalledVersion() {
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, CSP_READ, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return {};
  if (opened != ERROR_SUCCESS) return Unreadable("the key cannot be opened (Windows error " + std::to_string(opened) + ")");
  BYTE data[kValueSize + 1] = {};
  DWORD size = kValueSize;
  DWORD type = 0;
  const LONG read = RegQueryValueExA(key, kValue, nullptr, &type, data, &size);
  RegCloseKey(key);
  if (read == ERROR_FILE_NOT_FOUND) return {};
  if (read == ERROR_MORE_DATA) return Unreadable("the value is longer than " + std::to_string(kValueSize) + " bytes");
  if (read != ERROR_SUCCESS) return Unreadable("the value cannot be read (Windows error " + std::to_string(read) + ")");
  if (type != REG_SZ && type != REG_EXPAND_SZ) return Unreadable("the value is not a text (type " + std::to_string(type) + ")");
  return {std::string(reinterpret_cast<const char*>(data)), true, ""};
}
