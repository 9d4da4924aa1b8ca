// SCSI pass-through direct, as DeviceIoControl takes it.
#pragma once

#include "win32/types.h"

#include <ntddscsi.h>
