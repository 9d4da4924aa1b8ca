// The log in a module of its own that the test loads with dlopen, as a host
// loads the library: there the C library gives a thread its share of a
// module's thread-local data on first use, from the heap.
#include "common/log.h"

extern "C" __attribute__((visibility("default"))) void WriteProbeLine() { DebugLog(1, "probe %d", 24); }
