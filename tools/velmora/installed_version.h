// The installed CSP's version as the registry records it, read by the host
// itself to name the installed side: the value "Version" of the CSP's key
// under HKEY_LOCAL_MACHINE.
#pragma once

#include <optional>
#include <string>

// The key and the value's name, for the host's lines.
std::string InstalledVersionKey();
std::string InstalledVersionValue();

struct InstalledVersion {
  std::optional<std::string> version;  // the value's text, when one is recorded
  bool recorded = false;               // false: no CSP key or no value
  std::string why;                     // when not readable: why
};

InstalledVersion ReadInstalledVersion();

// The rights and view the key is read with: the 32-bit view of the registry,
// where the library reads it, in a 64-bit host too. (A macro: the system's
// registry constants are not needed to include this.)
#if defined(_WIN64)
#define CSP_READ (KEY_READ | KEY_WOW64_32KEY)
#else
#define CSP_READ KEY_READ
#endif
