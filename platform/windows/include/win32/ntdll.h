// The ntdll call that the library looks up at run time in "ntdll.dll".
#pragma once

#include "win32/types.h"

typedef void(WINAPI* RtlGetNtVersionNumbers_t)(DWORD* major, DWORD* minor, DWORD* build);
