// The command exchange: every command to a token passes through SendCommand,
// which carries it over the device's provider and, on a device with line
// protection, enciphers the command body and deciphers the reply data with
// RC4 under the device's session key. DeriveSessionKey sets that key up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "middleware/DTM/device.h"

// Size of the information area that DeriveSessionKey reads.
inline constexpr size_t kInfoAreaSize = 256;

// Status word that a failed exchange leaves behind.
inline constexpr uint32_t kTransportFailureStatus = 12;

// Commands that begin with this text always travel in the clear.
inline constexpr char kExemptCommandPrefix[] = "803200020000";

// The largest command the protected path carries.
inline constexpr size_t kMaxProtectedCommandBytes = 1023;

// Results of SendCommand besides those of XSendAPDU.
inline constexpr int32_t kSendCommandBadArgument = static_cast<int32_t>(0x8000000E);  // a null pointer
inline constexpr int32_t kSendCommandTooLong = -256;  // protected command above kMaxProtectedCommandBytes

// Result of DTM_SendCommand when it has nowhere to put a reply or status word.
inline constexpr int32_t kDtmSendCommandBadArgument = -1;

// Derives the session key from bytes 8 to 11 of info (kInfoAreaSize bytes,
// the reply of the information command with selector 2) and turns line
// protection on for device. A null argument changes nothing.
void DeriveSessionKey(TDevice* device, const uint8_t* info);

// Sends the hex command over the device's provider. reply (replySize
// characters, terminator included) receives the reply data as hex text and
// status the status word. Returns the number of reply data bytes, or a
// negative value when the exchange failed, which leaves the status word
// kTransportFailureStatus. On the protected path a command text of odd length
// loses its last character, and a reply is deciphered within reply itself.
// The caller has set status to 0 and reply to the empty text (DTM_SendCommand).
int32_t SendCommand(TDevice* device, const char* command, char* reply, size_t replySize, uint32_t* status);
