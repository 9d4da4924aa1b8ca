// --log: the library's lines on stdout as they come, a line at a time (also
// into a pipe), each with a time stamp if asked for. On a terminal the GBK
// result texts are shown in UTF-8; into a file or a pipe the bytes stay the
// library's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// "12:34:56.789 ", the local time of day.
std::string TimeStamp();

std::function<void(std::string_view)> MakeLogEcho(bool timestamps);
