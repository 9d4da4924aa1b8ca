// What the loader knows of a module, for the other module calls.
#pragma once

#include <string>

#include "win32/types.h"

namespace standin {

// The host path a loaded file module came from, or the name a built-in module
// was registered under. False when module is not loaded.
bool LoadedModuleName(HMODULE module, std::string& name);

}  // namespace standin
