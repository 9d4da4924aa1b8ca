// user32: wsprintfA.
#pragma once

#include "win32/types.h"
