// Memory kept on purpose until the process ends, also after the library that
// points at it is unloaded. The sanitizer builds' leak checker is told so;
// elsewhere this does nothing.
#pragma once

#ifdef VELMORA_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>

inline void MarkKeptUntilProcessEnd(const void* memory) { __lsan_ignore_object(memory); }
#else
inline void MarkKeptUntilProcessEnd(const void* /*memory*/) {}
#endif
