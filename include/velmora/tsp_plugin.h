/* Velmora's transport plug-in interface: the exports of a TSP_*.dll.
 *
 * A plug-in hands the library devices that it reaches by its own means. When
 * the library is loaded it looks in the folder of the host program's
 * executable (not its own) for files named "TSP_*.dll", loads each one, and
 * looks up the five exports below by these names. Every one of them may be
 * left out; what the library does then is said with each.
 *
 * All five are called with the cdecl convention (on 32-bit Windows: arguments
 * pushed from right to left, removed by the caller), from any thread that
 * uses the library, and never at the same time for one device: the library
 * serialises the use of each device. The library never unloads a plug-in
 * before the process ends.
 *
 * Device types: TSP_GetDeviceType gives the plug-in's type, a small positive
 * number printed into the names the library shows (two digits at least). Of
 * several plug-ins with one type, only the first found is used; a plug-in
 * whose type is 0 is not used at all.
 *
 * This header is C and C++; it declares the types of the exports, so that a
 * plug-in can check its definitions against them, for instance in C++:
 *   static_assert(std::is_same_v<decltype(&TSP_SendData), TspSendDataFn>);
 */
#ifndef VELMORA_TSP_PLUGIN_H
#define VELMORA_TSP_PLUGIN_H

#include <stdint.h>

#if defined(__i386__)
#define TSP_CALL __attribute__((cdecl))
#else
#define TSP_CALL
#endif

/* The zero-filled area that TSP_EnumDevices writes its device paths into. */
#define TSP_NAME_AREA_SIZE 33147
/* The area that TSP_SendData writes its reply into. */
#define TSP_RESPONSE_SIZE 1024

#ifdef __cplusplus
extern "C" {
#endif

/* int32_t TSP_GetDeviceType(void)
 * Called once, at load. Returns the plug-in's device type; 0 disables it.
 * Missing: the plug-in is not used. */
typedef int32_t(TSP_CALL* TspGetDeviceTypeFn)(void);

/* int32_t TSP_EnumDevices(char* names)
 * Writes the paths of the plug-in's present devices into names, a zero-filled
 * area of TSP_NAME_AREA_SIZE bytes, each NUL-terminated, one after another,
 * and returns how many it wrote; 0 or less: none. The library reads only
 * within the area and stops at the first empty path, whatever the count.
 * Missing: the plug-in lists no devices. */
typedef int32_t(TSP_CALL* TspEnumDevicesFn)(char* names);

/* uint32_t TSP_OpenDevice(const char* path)
 * Opens a path that TSP_EnumDevices listed and returns the plug-in's own handle for it, any
 * 32-bit value (0 included; from a 64-bit plug-in an index, see below), handed back to
 * TSP_SendData and TSP_CloseDevice. Missing: the device carries handle 0. */
typedef uint32_t(TSP_CALL* TspOpenDeviceFn)(const char* path);

/* int32_t TSP_SendData(uint32_t handle, const uint8_t* command, int32_t length, uint8_t* response)
 * Sends the command APDU of length bytes to the device and writes the reply
 * into response, an area of TSP_RESPONSE_SIZE bytes: the reply data, then the
 * two status-word bytes. Returns the number of bytes written, negative on
 * failure. A count larger than the area (or than the caller of the library
 * can take) is refused as a failed exchange. Missing: every exchange gives 0
 * bytes. */
typedef int32_t(TSP_CALL* TspSendDataFn)(uint32_t handle, const uint8_t* command, int32_t length,
                                         uint8_t* response);

/* int32_t TSP_CloseDevice(uint32_t handle)
 * Closes a handle from TSP_OpenDevice; the result is not used. Missing:
 * nothing is called at close. */
typedef int32_t(TSP_CALL* TspCloseDeviceFn)(uint32_t handle);

/* Architectures: a plug-in is built for the library's. The 32-bit
 * Velmora.dll loads 32-bit plug-ins, the 64-bit one 64-bit plug-ins, with the
 * same five exports (64-bit Windows has one calling convention). A plug-in
 * of the other architecture is not loaded: its LoadLibrary fails, and the
 * library goes on as for any plug-in that cannot be loaded (no line is
 * written; the plug-in is not used).
 *
 * The handle of TSP_OpenDevice stays 32 bits wide in a 64-bit plug-in, where
 * a pointer does not fit in it: return an index into the plug-in's own table
 * of open devices, not an address. */

#ifdef __cplusplus
}
#endif

#endif
