// The token family's cryptographic service provider, as registered in the registry.
#pragma once

inline constexpr char kCspName[] = "KDXCSP_52_73_2G";
inline constexpr char kCspProviderKey[] = "Software\\Microsoft\\Cryptography\\Defaults\\Provider\\";

// The rights and view of the CSP's key. The CSP registers itself in the
// 32-bit view of the registry, where the 32-bit DLL has always read it: the
// 64-bit DLL reads that view too, so that both answer alike on one machine.
// (A macro: the system's registry constants are not needed to include this.)
#if defined(_WIN64)
#define CSP_KEY_ACCESS (KEY_ALL_ACCESS | KEY_WOW64_32KEY)
#else
#define CSP_KEY_ACCESS KEY_ALL_ACCESS
#endif
