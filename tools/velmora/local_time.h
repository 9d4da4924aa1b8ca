// The local time of day for the host's lines: "12:34:56", or "12:34:56.789".
#pragma once

#include <chrono>
#include <string>

std::string TimeOfDay(std::chrono::system_clock::time_point when, bool milliseconds);
