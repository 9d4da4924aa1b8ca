// setupapi: listing the present device interfaces of a class (HID, disk, CD-ROM).
#pragma once

#include "win32/types.h"

#include <hidclass.h>
#include <setupapi.h>
