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

// The rights and view the key is read with: the 32-bit view of the registry,
// where the library reads it, in a 64-bit host too. (A macro: the system's
// registry constants are not needed to include this.)
#if defined(_WIN64)
#define CSP_READ (KEY_READ | KEY_WOW64_32KEY)
#else
#define CSP_READ KEY_READ
#endif
