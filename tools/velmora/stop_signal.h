// SIGINT and SIGTERM as a request to stop, for the commands that wait: they
// end at their next look instead of being killed in the middle of a line.
#pragma once

#include <chrono>

// From now on the two signals only note the request.
void CatchStopSignals();

// The signal that asked to stop, or 0.
int StopSignal();

// Sleeps for duration, or less when a stop is asked for.
void SleepUnlessStopped(std::chrono::milliseconds duration);

// The exit status of a command that a signal stopped: 128 + the signal.
inline int StoppedStatus(int signal) { return 128 + signal; }
