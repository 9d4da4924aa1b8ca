// advapi32: registry, access tokens, security descriptors.
#pragma once

#include "win32/types.h"

#include <sddl.h>

// Looked up at run time in "advapi32.dll" with GetProcAddress.
typedef BOOL(WINAPI* ConvertStringSecurityDescriptorToSecurityDescriptorA_t)(LPCSTR sddl, DWORD revision,
                                                                             PSECURITY_DESCRIPTOR* descriptor,
                                                                             PULONG size);
