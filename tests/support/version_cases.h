// The version comparisons that KDX_Velmora is tested with, on the stand-in's
// registry and under Wine against the real one.
#pragma once

#include <cstdint>
#include <ostream>

namespace testing_support {

struct VersionCase {
  const char* installed;  // the "Version" text; null: no CSP key
  const char* caller;
  int32_t expected;
  friend void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << "installed " << (c.installed == nullptr ? "(none)" : c.installed) << ", caller " << c.caller;
  }
};

inline constexpr VersionCase kInstalled2105Cases[] = {
    {"2.1.0.5", "2.1.0.5", 0}, {"2.1.0.5", "2.1.0.6", 1},  {"2.1.0.5", "2.1.0.4", 0}, {"2.1.0.5", "2.0.99.99", 0},
    {"2.1.0.5", "10.0.0.0", 1}, {"2.1.0.5", "2.1.1.0", 1}, {"1.2.9.99", "1.2.10.0", 1}};

// What the caller's text reads as: "%d.%d.%d.%d", white space and a sign before each number, the rest ignored.
inline constexpr VersionCase kCallerTextCases[] = {
    {"2.1.0.5", "", -1},           {"2.1.0.5", "1.2.3", -1},         {"2.1.0.5", "a.b.c.d", -1},
    {nullptr, "", -1},             {nullptr, "1.2.3", -1},           {nullptr, "a.b.c.d", -1},
    {"1.2.3.4", "1.2.3.4.9", 0},   {"1.2.3.4", "1.2.3.4xyz", 0},     {"1.2.3.4", "1.2.3.4 beta", 0},
    {"2.1.0.5", " 2.\t1. +0. 6", 1}, {"2.1.0.5", "2 .1.0.6", -1},    {"2.1.0.5", "2.1.0.- 6", -1},
    {"2.1.0.5", "2.1.0.", -1},     {"2.1.0.5", "+2.1.0.5", 0}};

// The comparison is of the zero-padded texts: lengths must match, and a minus sorts before every digit.
inline constexpr VersionCase kNormalisedCases[] = {
    {"1.0.0.0", "10000.0.0.0", -1}, {"10000.0.0.0", "1.0.0.0", -1},
    {"2.10000.0.0", "2.9999.10000.0", 1},  // equal lengths: byte order, not numbers
    {"0.0.0.0", "-5.0.0.0", 0},            // "-005" against "0000"
    {"0.0.0.0", "-10000.0.0.0", -1},
    // Out-of-range numbers saturate alike in every build.
    {"2147483647.0.0.0", "4294967297.0.0.0", 0}, {"-2147483648.0.0.0", "-99999999999.0.0.0", 0}};

// What the installed text reads as; every unreadable registration answers 1.
inline constexpr VersionCase kInstalledTextCases[] = {
    {"3.0", "1.0.0.0", -1},   {"x", "1.0.0.0", -1},     {"", "1.0.0.0", 1}, {"", "0.0.0.0", 1},
    {nullptr, "0.0.0.0", 1}, {nullptr, "99.0.0.0", 1}, {"2.1.0.5 (release)", "2.1.0.5", 0}};

}  // namespace testing_support
