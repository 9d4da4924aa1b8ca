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
