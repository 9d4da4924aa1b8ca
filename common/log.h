// Diagnostic lines on the debugger output: "[pid-tid] ", six blanks per level,
// the formatted text and a line feed, one line per call, never more than
// 10240 bytes with the terminator. A level too large for the line gets as many
// blanks as fit; a null format or one that fails to expand counts as a text
// that did not fit.
#pragma once

#include <cstdint>

// Writes the line only when the text has at least one character and fits.
void DebugLog(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes the line in every case: an empty text gives prefix, indentation and
// line feed; a text too long for the line is cut to fit.
void DebugLogAlways(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
