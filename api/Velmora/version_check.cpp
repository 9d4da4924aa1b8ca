#include "api/Velmora/version_check.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "api/Velmora/csp.h"
#include "velmora/velmora.h"
#include "win32/advapi32.h"

namespace {

constexpr size_t kKeyPathSize = 260;
constexpr size_t kValueDataSize = 260;
constexpr size_t kNormalisedSize = 1024;
// Read in this order; the version is the last.
constexpr const char* kValueNames[] = {"Signature", "Image Path", "Version"};

bool IsFormatSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One "%d" conversion of scanf: white space, an optional sign, at least one
// digit. A number beyond the range of int saturates at INT_MAX or INT_MIN
// (scanf leaves that undefined), so every build reads every text alike.
bool ReadNumber(const char*& text, int& number) {
  const char* p = text;
  while (IsFormatSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (!IsDigit(*p)) return false;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  for (; IsDigit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) magnitude = limit;
  }
  number = static_cast<int>(negative ? -magnitude : magnitude);
  text = p;
  return true;
}

// Reads text as "%d.%d.%d.%d" would: true when all four numbers convert;
// whatever follows the fourth is ignored.
bool ReadVersion(const char* text, int (&numbers)[4]) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *text++ != '.') return false;
    if (!ReadNumber(text, numbers[i])) return false;
  }
  return true;
}

void Normalise(const int (&numbers)[4], char (&out)[kNormalisedSize]) {
  std::snprintf(out, sizeof out, "%04d.%04d.%04d.%04d", numbers[0], numbers[1], numbers[2], numbers[3]);
}

}  // namespace

void ReadCspRegistry(char (&szVersion)[kInstalledVersionSize]) {
  char szKeyPath[kKeyPathSize] = {};
  std::snprintf(szKeyPath, sizeof szKeyPath, "%s%s", kCspProviderKey, kCspName);

  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, szKeyPath, 0, CSP_KEY_ACCESS, &hKey) != ERROR_SUCCESS) return;

  BYTE abData[kValueDataSize] = {};
  DWORD nSize = 0;
  bool bRead = true;
  for (const char* name : kValueNames) {
    nSize = sizeof abData;
    if (RegQueryValueExA(hKey, name, nullptr, nullptr, abData, &nSize) != ERROR_SUCCESS) {
      bRead = false;
      break;
    }
  }
  RegCloseKey(hKey);
  if (!bRead) return;

  // Only the nSize bytes of "Version" count: the rest of abData may still
  // hold an earlier value, and a value that fills all of it has no NUL inside.
  const size_t nDataSize = nSize < sizeof abData ? nSize : sizeof abData;
  const void* pEnd = std::memchr(abData, '\0', nDataSize);
  size_t nLength = pEnd == nullptr ? nDataSize : static_cast<size_t>(static_cast<const BYTE*>(pEnd) - abData);
  if (nLength > kInstalledVersionSize - 1) nLength = kInstalledVersionSize - 1;
  std::memcpy(szVersion, abData, nLength);
  szVersion[nLength] = '\0';
}

namespace {

int32_t CompareWithInstalled(const char* version) {
  if (version == nullptr || *version == '\0') return -1;
  int caller[4] = {};
  if (!ReadVersion(version, caller)) return -1;
  char szCaller[kNormalisedSize] = {};
  Normalise(caller, szCaller);

  char szInstalled[kInstalledVersionSize] = {};
  ReadCspRegistry(szInstalled);
  if (szInstalled[0] == '\0') return 1;

  int installed[4] = {};
  if (!ReadVersion(szInstalled, installed)) return -1;
  char szInstalledNormalised[kNormalisedSize] = {};
  Normalise(installed, szInstalledNormalised);

  if (std::strlen(szCaller) != std::strlen(szInstalledNormalised)) return -1;
  return std::strcmp(szCaller, szInstalledNormalised) > 0 ? 1 : 0;
}

}  // namespace

// No exception leaves the export. None is expected of the system calls; if
// one came anyway, the registry counts as unreadable: no version recorded.
extern "C" int32_t VELMORA_CALL KDX_Velmora(const char* version) {
  try {
    return CompareWithInstalled(version);
  } catch (...) {
    return 1;
  }
}
