// On Windows the library uses the system's own types, constants and error
// codes: these headers only pick the toolchain's Windows headers.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
