// The conversions of the diagnostic lines, expanded as vsnprintf expands them
// but without its set-up, which costs more than the rest of a short line:
// %d, %u, %x and %X (an l, a 0 flag and a width allowed), %s and %%.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes at most room characters of the text and a terminator into out and
// sets length to the text's whole length, as vsnprintf(out, room + 1, ...)
// does. Answers false, with args untouched, for any other format and for a
// null %s argument, which are left to vsnprintf.
bool FormatCommonConversions(char* out, size_t room, const char* format, va_list args, int* length);
