// Where the tests register the token family's CSP: in the 32-bit view of the
// registry, where the CSP registers itself and both DLLs read it. A 64-bit
// process reaches that view under Wow6432Node, the path a .reg file names.
#pragma once

namespace testing_support {

#if defined(_WIN64)
inline constexpr char kCspKeyPath[] = "SOFTWARE\\Wow6432Node\\Microsoft\\Cryptography\\Defaults\\Provider\\KDXCSP_52_73_2G";
// The same path in the 64-bit view, which only a 64-bit process sees as such.
inline constexpr char kCspKeyPathIn64BitView[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\KDXCSP_52_73_2G";
#else
inline constexpr char kCspKeyPath[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\KDXCSP_52_73_2G";
#endif

}  // namespace testing_support
