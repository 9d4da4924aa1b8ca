/* Velmora: the exports of Velmora.dll (Windows) and libVelmora.so (Linux)
 * for host programs in C and C++. On 32-bit Windows the exports are cdecl
 * whatever a compiler's default convention (/Gz, /Gr, -mrtd): declaring them
 * __stdcall instead unbalances the caller's stack. */
#ifndef VELMORA_VELMORA_H
#define VELMORA_VELMORA_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VELMORA_CALL __cdecl
#elif defined(__i386__)
#define VELMORA_CALL __attribute__((cdecl))
#else
#define VELMORA_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Is version (four decimal numbers separated by full stops, "2.1.0.5") newer
 * than the CSP version recorded in the registry?
 *   1   newer, or no CSP version is recorded: install or update
 *   0   equal or older
 *  -1   version is null, empty or not a version, the recorded version is not
 *       one, or the two differ in width once each number is printed with at
 *       least four digits (10000.0.0.0 against 1.0.0.0) */
int32_t VELMORA_CALL KDX_Velmora(const char* version);

/* Is a token of the family plugged in? Lists the HID and mass-storage tokens,
 * reads each one's identification record and matches the name stored there
 * against the CSP name.
 *   1   at least one token of the family is present
 *   0   none (also when no device can be reached) */
int32_t VELMORA_CALL CheckKeyExist(void);

#ifdef __cplusplus
}
#endif

#endif
