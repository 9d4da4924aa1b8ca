// The five exports of a TSP_*.dll transport plug-in. They are called with the
// cdecl convention in the 32-bit build (the platform's default there; the
// attribute says so), and a plug-in may leave any of them out.
#pragma once

#include <cstdint>

#if defined(__i386__)
#define TSP_CALL __attribute__((cdecl))
#else
#define TSP_CALL
#endif

// The areas a plug-in is handed: TSP_EnumDevices writes its device paths into
// a zero-filled area of this size, TSP_SendData its reply into one of this size.
inline constexpr uint32_t kPluginNameAreaSize = 33147;
inline constexpr uint32_t kPluginResponseSize = 1024;

// Device type; 0 disables the plug-in.
using TspGetDeviceTypeFn = int32_t(TSP_CALL*)();
// Writes NUL-terminated device paths one after another; returns how many.
using TspEnumDevicesFn = int32_t(TSP_CALL*)(char* names);
// Opens a listed path; returns the plug-in's own 32-bit device handle.
using TspOpenDeviceFn = uint32_t(TSP_CALL*)(const char* path);
// Returns the number of reply bytes written (the last two the status word),
// negative on failure.
using TspSendDataFn = int32_t(TSP_CALL*)(uint32_t handle, const uint8_t* command, int32_t length,
                                         uint8_t* response);
// The result is not used.
using TspCloseDeviceFn = int32_t(TSP_CALL*)(uint32_t handle);
