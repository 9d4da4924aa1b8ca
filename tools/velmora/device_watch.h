// devices --watch: the device list polled until a signal asks to stop, each
// arrival and removal told as it is seen, a line each.
#pragma once

#include <ostream>

// The devices present at the start are told first, as present. Ends when a
// signal asks to stop or out cannot be written any more.
void WatchDevices(std::ostream& out, bool json);
