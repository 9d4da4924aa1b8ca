// Defines the HID device-interface class, which no import library of the
// toolchain carries (disk and CD-ROM come from libuuid).
#include "win32/types.h"

#include <initguid.h>

#include <hidclass.h>
