// The token commands: SELECT of a dedicated or elementary file, READ BINARY
// and the information command, built as hex text, sent through the command
// exchange and judged by their status words. Every failure is logged once as
// "DBM Error:<source>,<site>,ret=0x<code>,<text>" at level 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "middleware/DTM/device.h"

// Source name that failure lines of this module carry.
inline constexpr char kDbmSource[] = "api/Velmora/dbm";

// Call-local text buffers of each command. The reply text buffer is passed to
// the exchange with its size, so a reply needing more is refused there.
inline constexpr size_t kDbmCommandTextSize = 1024;
inline constexpr size_t kDbmReplyTextSize = 1024;
// The most reply data bytes that fit the reply text with its terminator:
// the largest reply any command can deliver.
inline constexpr int32_t kDbmMaxReplyDataBytes = (kDbmReplyTextSize - 1) / 2;  // 511

// The largest count DBM_ReadBinary can ask for in its three-byte Le.
inline constexpr int32_t kDbmMaxReadLength = 0xFFFF;

// Logs the failure line of the command layer for site and returns code.
uint32_t DBM_Fail(int site, uint32_t code);

// Selects file fid and writes its reply data into data, whose size the
// caller passes in *length (not negative, else RT_INVALID_PARAMETER), and
// their count into *length, whatever the status word. A reply longer than
// that size is refused (RT_BUFFER_SMALL) and nothing is written.
uint32_t DBM_SelectDF(TDevice* device, uint16_t fid, uint8_t* data, int32_t* length);

// Selects file fid; the reply data are discarded.
uint32_t DBM_SelectEF(TDevice* device, uint16_t fid);

// Reads *length bytes from offset (at most 0x7FFF) into data, which must hold
// *length bytes; *length becomes the count read. A count outside 0 to
// kDbmMaxReadLength, which the three-byte Le cannot carry, is refused like
// any other argument (RT_INVALID_PARAMETER). A reply longer than the count
// asked for is refused (RT_BUFFER_SMALL).
uint32_t DBM_ReadBinary(TDevice* device, uint16_t offset, uint8_t* data, int32_t* length);

// Fetches information block selector (0 to 3) into data, whose size the
// caller passes in *length (more than 0, else RT_INVALID_PARAMETER); *length
// becomes the count returned.
// A reply longer than that size is refused (RT_BUFFER_SMALL). A 6Cxx answer
// is followed by one more request asking for exactly xx bytes.
uint32_t DBM_GetInfo(TDevice* device, int32_t selector, uint8_t* data, int32_t* length);
