// The entry point of Velmora.dll. It does nothing of its own: the C runtime's
// start-up code around it builds the process-wide objects (library_objects.cpp)
// at process attach and destroys them at detach, and loading never fails on
// this function's account.
#include "win32/types.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
