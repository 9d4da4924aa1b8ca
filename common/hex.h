// Hex text <-> bytes. Neither function validates its input; callers that need
// well-formed text check it first.
#pragma once

#include <cstdint>

// Converts (length + 1) / 2 character pairs of text into out and returns
// length / 2. For an odd length the last pair is the final character and the
// terminator behind it: that byte is written but not counted. out must hold
// (length + 1) / 2 bytes. A length of 0 or less writes nothing.
int32_t HexToBytes(uint8_t* out, const char* text, int32_t length);

// Writes 2 * length upper-case hex digits and a terminator; returns 2 * length.
// out must hold 2 * length + 1 characters.
int32_t BytesToHex(char* out, const uint8_t* data, int32_t length);

// Writes value in upper-case hex digits, at least digits of them with leading
// zeros, as "%0*X" does, and a terminator; returns the digits written. out
// must hold 9 characters, or digits + 1 when that is more.
int32_t WriteUpperHex(char* out, uint32_t value, int32_t digits);
