// TMutexSecurity: the security attributes with which the device mutexes are
// created, so that every account and low-integrity processes can share a
// token's lock. One instance per process, reached through MutexSecurity().
#pragma once

#include "win32/advapi32.h"

class TMutexSecurity {
 public:
  // Builds the attributes on classes 7 and above; any failure on the way
  // leaves them as far as they got (see mutex_security.cpp).
  TMutexSecurity();
  virtual ~TMutexSecurity();
  TMutexSecurity(const TMutexSecurity&) = delete;
  TMutexSecurity& operator=(const TMutexSecurity&) = delete;

  // The attributes when set up, else null (the system's default security).
  LPSECURITY_ATTRIBUTES GetAttributes();

  PSECURITY_DESCRIPTOR pConverted = nullptr;  // from SDDL; owned, LocalFree
  SECURITY_DESCRIPTOR absolute = {};          // points into pConverted
  SECURITY_ATTRIBUTES attributes = {};        // set up when nLength is not 0
  HMODULE hAdvapi32 = nullptr;                // owned, FreeLibrary
  PACL pLabel = nullptr;                      // the label list in pConverted
};

// Everyone may wait for and release a device mutex, and nothing more;
// low-integrity processes may too. The list alone serves the releases that
// know no integrity labels.
inline constexpr char kDeviceMutexSddl[] = "D:(A;;0x00100001;;;WD)S:(ML;;NW;;;LW)";
inline constexpr char kDeviceMutexDaclSddl[] = "D:(A;;0x00100001;;;WD)";
// The access the lock asks for when it opens an existing mutex.
inline constexpr DWORD kDeviceMutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// The process-wide instance.
TMutexSecurity& MutexSecurity();
