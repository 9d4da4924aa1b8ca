// Built-in modules: names that LoadLibraryA/W resolve inside the stand-in
// instead of loading a file ("ntdll.dll", "advapi32.dll").
#pragma once

#include "win32/types.h"

namespace standin {

// Looks an export of a built-in module up by name; null when it has none.
using BuiltinExportLookup = FARPROC (*)(const char* exportName);

// Registers a built-in module under its file name (compared without regard to
// case). Registered modules are found by LoadLibraryA and LoadLibraryW.
void RegisterBuiltinModule(const char* moduleName, BuiltinExportLookup lookup);

// Test hook: while hidden, LoadLibrary fails for that module as for a missing file.
void SetBuiltinModuleHidden(const char* moduleName, bool hidden);

}  // namespace standin
