// The advapi32 calls of the stand-in: registry, access tokens, security descriptors.
#pragma once

#include "win32/kernel32.h"

// Registry.
WINAPI_EXPORT LSTATUS RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
// In the Win32 contract dataSize works both ways: the caller passes the capacity of data in bytes
// and gets back the stored size, and a null data asks for the size alone.
WINAPI_EXPORT LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                       LPDWORD dataSize);
WINAPI_EXPORT LSTATUS RegCloseKey(HKEY key);

// Access tokens.
#define TOKEN_QUERY 0x0008u
// READ_CONTROL combined with TOKEN_QUERY: 0x00020000 | 0x0008 = 0x00020008.
#define TOKEN_READ 0x00020008u
typedef enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenSessionId = 12 } TOKEN_INFORMATION_CLASS;
WINAPI_EXPORT BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, PHANDLE token);
WINAPI_EXPORT BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
// The layout of info depends on infoClass: TokenSessionId fills a single DWORD, so four bytes are
// enough for it.
WINAPI_EXPORT BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD size,
                                       PDWORD returned);

// Security descriptors.
#define SECURITY_DESCRIPTOR_REVISION 1u
#define SDDL_REVISION_1 1u
typedef WORD SECURITY_DESCRIPTOR_CONTROL;
// Only the 8-byte header (1 + 1 + 2 + 2 + 2). The entries follow it directly in memory, and
// AclSize counts header and entries together.
typedef struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
} ACL, *PACL;
// The absolute form, which points to its parts instead of containing them, so an ACL set here must
// outlive the descriptor.
typedef struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  PVOID Owner;
  PVOID Group;
  PACL Sacl;
  PACL Dacl;
} SECURITY_DESCRIPTOR;
typedef PVOID PSECURITY_DESCRIPTOR;
// This bit separates two cases in which Dacl is null: with the bit set, a null DACL grants
// everyone full access; with it clear, the descriptor has no DACL at all. A DACL that is present
// but has no entries grants nobody access.
#define SE_DACL_PRESENT 0x0004u
#define SE_DACL_DEFAULTED 0x0008u
#define SE_SACL_PRESENT 0x0010u
#define SE_SACL_DEFAULTED 0x0020u
// In this form the parts are found by 32-bit offsets from the descriptor's start, so the pointer
// fields of the struct above do not describe its memory.
#define SE_SELF_RELATIVE 0x8000u

WINAPI_EXPORT BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
WINAPI_EXPORT BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                                             BOOL defaulted);
// Look at present first: dacl and defaulted carry meaning only when it comes back TRUE.
WINAPI_EXPORT BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* dacl,
                                             BOOL* defaulted);
WINAPI_EXPORT BOOL GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* sacl,
                                             BOOL* defaulted);
WINAPI_EXPORT BOOL SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL sacl,
                                             BOOL defaulted);

// Looked up at run time in "advapi32.dll" with GetProcAddress.
typedef BOOL (*ConvertStringSecurityDescriptorToSecurityDescriptorA_t)(LPCSTR sddl, DWORD revision,
                                                                       PSECURITY_DESCRIPTOR* descriptor,
                                                                       ULONG* size);
