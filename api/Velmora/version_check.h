// The version comparison behind KDX_Velmora (declared in velmora/velmora.h).
#pragma once

#include <cstddef>

inline constexpr size_t kInstalledVersionSize = 100;

// Reads the "Version" value of the CSP registration into szVersion, which the
// caller has zero-filled; it stays empty when the key cannot be opened with
// all access or any of "Signature", "Image Path" and "Version" cannot be read.
// The text ends at the first NUL inside the value's data (or at the data's
// end) and is cut to kInstalledVersionSize - 1 characters.
void ReadCspRegistry(char (&szVersion)[kInstalledVersionSize]);
