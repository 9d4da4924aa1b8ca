// hid.dll: attributes, capabilities, feature reports.
#pragma once

#include "win32/types.h"

// The toolchain's HID headers declare C functions without C linkage.
extern "C" {
#include <hidsdi.h>
}
