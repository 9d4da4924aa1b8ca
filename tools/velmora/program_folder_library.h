// Loading a library from beside this program (Linux): its own folder first,
// as an installer keeps the library beside it; then ../lib beside that
// folder, where `cmake --install` puts the libraries of PREFIX/bin. No other
// folder is looked in.
#pragma once

#include <string>

// The handle of dlopen, or null with error saying why for each path tried.
void* LoadBesideProgram(const char* name, int flags, std::string& error);
