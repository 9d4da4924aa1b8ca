// The "[pid-tid] " that begins every diagnostic line, written as
// "[%d-%ld] " formats it but without printf: the prefix is written for every
// line, and printf's set-up for two numbers cost more than the rest of a line.
#pragma once

#include <cstdint>

// Room for the longest prefix: two signed 64-bit numbers and the brackets.
inline constexpr int kLogPrefixRoom = 48;

// Writes the prefix into out (kLogPrefixRoom bytes), terminated; returns its length.
int WriteLogPrefix(char* out, int32_t processId, long threadId);
