// The installed CSP's version as the registry records it, read by the host
// itself to say what was unusable: the value "Version" of the CSP's key under
// HKEY_LOCAL_MACHINE.
#pragma once

#include <optional>
#include <string>

// The key, for the host's lines.
std::string InstalledVersionKey();

// The value's text; none when the key or the value cannot be read.
std::optional<std::string> ReadInstalledVersion();
