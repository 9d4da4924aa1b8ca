// Classification of the running Windows release into a small number that
// grows with the release; callers compare it with thresholds.
#pragma once

#include <cstdint>

// 0 when not classified; 1 Win32s; 2 NT 4 and earlier; 3 Windows 95; 5 98;
// 7 Me; 8 2000; 9 XP; 10 Server 2003 / XP x64; 11 Vista; 12 Windows 7;
// 13 Windows 8; 14 Windows 8.1; 15 Windows 10; 16 above Windows 10.
// 4 and 6 are never produced. Asked afresh on every call.
int32_t GetOsVersionClass();

// The version numbers from ntdll's RtlGetNtVersionNumbers, the build number
// without its upper 16 bits. 1 when obtained, 0 otherwise.
int32_t QueryNtVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* build);
