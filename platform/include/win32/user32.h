// The user32 call of the stand-in: wsprintfA.
#pragma once

#include "win32/types.h"

// Formats like sprintf into a buffer of at least 1025 characters, writing at
// most 1024 characters and the terminator, as the real call does. Returns the
// number of characters written, without the terminator.
WINAPI_EXPORT int wsprintfA(LPSTR buffer, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
