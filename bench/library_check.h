// CheckKeyExist from the built library, loaded as a host loads it, with the
// debug output going nowhere; null when the library cannot be loaded.
#pragma once

#include "velmora/velmora.h"

namespace bench {

decltype(&CheckKeyExist) LoadCheck();

}  // namespace bench
