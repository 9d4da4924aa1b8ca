// Finding plug-in libraries: the folder of a module's file, and the files in
// a folder that match a pattern. Paths are in Windows form (backslashes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/types.h"

// Writes the folder of module's file (null: the host executable), ending with
// a backslash, into folder (folderSize bytes, terminator included): in its
// long form, or as the file's path gives it when the long form cannot be had
// or does not fit 260 characters. Returns its length; 0 when the folder is
// not known for certain: the file's path does not fit 260 characters (a cut
// path would name another folder), or it has no backslash (the current
// directory is never taken instead).
size_t GetModuleFolder(HMODULE module, char* folder, size_t folderSize);

// Appends to list (listSize bytes) the full path of every file in folder that
// matches pattern, in the order the search delivers them, each followed by
// its NUL. Returns how many it wrote. Nothing is searched when folder is
// empty or the search text does not fit 260 characters; a path of 260
// characters or more is skipped (it is never cut); the list ends before the
// first path that does not fit in it, so every counted path is whole.
uint32_t FindPluginFiles(const char* folder, const char* pattern, char* list, size_t listSize);
