// devices --watch: the device list polled until a signal asks to stop, each
// arrival and removal told as it is seen, a line each.
#pragma once

#include <ostream>

// The devices present at the start are told first, as present. The answer
// is the signal that stopped the watch, or -1 when the output could not be
// written.
int WatchDevices(std::ostream& out, bool json);
