// The plain functions through which the command layer and the key presence
// check reach the device transaction manager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "middleware/DTM/device.h"

// Source name that failure lines of this module carry.
inline constexpr char kDtmSource[] = "middleware/DTM/DTM";

// Writes the device names (path and two-digit type) into names, never beyond
// capacity bytes; a name that does not fit is left out. Returns how many it
// wrote.
int32_t DTM_EnumDevices(char* names, size_t capacity);
TDevice* DTM_OpenDevice(const char* name);
void DTM_CloseDevice(TDevice* device);

TDevice* DTM_BeginTransaction(TDevice* device, uint32_t timeout);
uint32_t DTM_EndTransaction(TDevice* transaction);

// Sends a hex command; reply receives the reply data as hex text (replySize
// characters, terminator included), status the status word.
int32_t DTM_SendCommand(TDevice* device, const char* command, char* reply, size_t replySize, uint32_t* status);
