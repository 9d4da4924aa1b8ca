// The token family's cryptographic service provider, as registered in the registry.
#pragma once

inline constexpr char kCspName[] = "KDXCSP_52_73_2G";
inline constexpr char kCspProviderKey[] = "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\";
