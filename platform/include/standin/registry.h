// The stand-in's registry: a .reg text file, named by SetRegistryFile() or
// else by the environment variable VELMORA_REGISTRY, read at the first
// registry call. No file named: an empty registry. A named file that is
// missing, unreadable, not a regular file, larger than kInputFileLimit or
// malformed: an empty registry, the fault is kept for RegistryError(), and
// one line "file:line: what" (or "file: what") goes to stderr, whatever the
// host.
//
// Keys and values are only read. Opening a key with rights that include
// writing fails with ERROR_ACCESS_DENIED when the process may not write the
// file. HKEY_CLASSES_ROOT is a root of its own, not a merged view.
#pragma once

#include <optional>
#include <string>

namespace standin {

struct RegistryLoadError {
  std::string file;
  int line;  // 1-based; 0 when the file could not be read at all
  std::string what;
};

// "file:line: what", or "file: what" without a line.
std::string FormatRegistryError(const RegistryLoadError& error);

// The fault of the last load, if the file was malformed or unreadable.
// Loads the registry first when no call has done so yet.
std::optional<RegistryLoadError> RegistryError();

// Reads the registry from path from now on, in place of VELMORA_REGISTRY
// (an empty path: no file). Takes effect at the next registry call.
void SetRegistryFile(const std::string& path);

// Drops the file SetRegistryFile named: VELMORA_REGISTRY names the file again
// from the next registry call.
void ClearRegistryFile();

// The file the registry is read from; empty when none is named.
std::string RegistryFile();

// Reads the file again at the next registry call. Keys already open keep
// the contents they were opened on.
void ReloadRegistry();

}  // namespace standin
