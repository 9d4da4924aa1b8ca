// The key presence check: lists every device and reads each one's
// identification record.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the device list the check reads names into (127 paths of 259
// characters and their terminators).
inline constexpr size_t kDeviceListSize = 33020;
// Size of the match list CheckKeyExist hands DBM_EnumKeys.
inline constexpr size_t kMatchListSize = 2048;

// Writes the names of the matching devices into names (capacity bytes; a name
// that does not fit is left out but still counted) and their number into count.
uint32_t DBM_EnumKeys(char* names, size_t capacity, uint32_t* count);
// True when the device of this name is a token of the family.
bool DBM_MatchKey(const char* name);
