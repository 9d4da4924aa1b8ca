// The kernel32 calls of the stand-in: last error, ids, sleep, debug output,
// handles and device I/O, named mutexes, modules, file search, versions.
#pragma once

#include "win32/types.h"

// Declares the system calls that the rest of the program reaches through opaque handles. Files,
// devices and mutexes are closed with CloseHandle, searches with FindClose and modules with
// FreeLibrary. Failures are reported by the return value, with the reason in the calling thread's
// last error, which has to be read before another call can replace it.
typedef struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Left incomplete, so callers can pass a pointer, normally null, but cannot build one from this
// header.
typedef struct OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// One 64-bit count split into two halves: (high << 32) | low. The halves keep the alignment at
// four bytes.
typedef struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  // The last path component alone; the caller must put the searched folder in front of it to open
  // the file.
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

// Five DWORDs and 128 characters make 148 bytes, the value the caller stores in
// dwOSVersionInfoSize before the call.
typedef struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

// Starts with the same fields as OSVERSIONINFOA, so its address can be cast for GetVersionExA. The
// 8 added bytes bring the size to 156, and that size tells the call which form it was given.
typedef struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u

// Last error (per thread), process and thread ids, sleeping.
WINAPI_EXPORT DWORD GetLastError(void);
WINAPI_EXPORT void SetLastError(DWORD code);
WINAPI_EXPORT DWORD GetCurrentProcessId(void);
WINAPI_EXPORT DWORD GetCurrentThreadId(void);
WINAPI_EXPORT HANDLE GetCurrentProcess(void);
WINAPI_EXPORT HANDLE GetCurrentThread(void);
WINAPI_EXPORT void Sleep(DWORD milliseconds);

// Debug output.
WINAPI_EXPORT void OutputDebugStringA(LPCSTR text);

// Handles and device I/O.
WINAPI_EXPORT HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE templateFile);
WINAPI_EXPORT BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
WINAPI_EXPORT BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                             LPOVERLAPPED overlapped);
// A SCSI pass-through request hands the same block in as input and output, since the status comes
// back inside it.
WINAPI_EXPORT BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                   LPDWORD returned, LPOVERLAPPED overlapped);
WINAPI_EXPORT BOOL CloseHandle(HANDLE handle);

// Named mutexes and waits.
WINAPI_EXPORT HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);
// Never creates a mutex. MakeLock depends on ERROR_FILE_NOT_FOUND to tell a free name from a mutex
// it was refused.
WINAPI_EXPORT HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
// WAIT_ABANDONED also makes the caller the owner, so it needs a ReleaseMutex just as WAIT_OBJECT_0
// does.
WINAPI_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Has to run on the thread that owns the mutex, once for each successful wait.
WINAPI_EXPORT BOOL ReleaseMutex(HANDLE mutex);

// Local memory (security descriptors made by the stand-in's advapi32).
WINAPI_EXPORT HLOCAL LocalFree(HLOCAL memory);

// Modules.
WINAPI_EXPORT HMODULE LoadLibraryA(LPCSTR name);
WINAPI_EXPORT HMODULE LoadLibraryW(LPCWSTR name);
WINAPI_EXPORT FARPROC GetProcAddress(HMODULE module, LPCSTR name);
WINAPI_EXPORT BOOL FreeLibrary(HMODULE module);
WINAPI_EXPORT DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size);
WINAPI_EXPORT DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD size);

// File search.
WINAPI_EXPORT HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
// FALSE is also the normal end of a search; ERROR_NO_MORE_FILES tells that end from a real
// failure.
WINAPI_EXPORT BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
WINAPI_EXPORT BOOL FindClose(HANDLE search);

// Version information.
WINAPI_EXPORT BOOL GetVersionExA(LPOSVERSIONINFOA info);
