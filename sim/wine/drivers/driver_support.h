// What both token drivers share: byte helpers (no C runtime here), the
// settings in a device's hardware IDs, the PnP requests they agree to, and
// the relay's named pipe with a debug line for a request it failed.
#pragma once

#include <ddk/wdm.h>

void DrvCopy(void* to, const void* from, ULONG n);
void DrvFill(void* to, UCHAR value, ULONG n);
// Little-endian fields of the token server's messages.
void DrvPut16(UCHAR* at, ULONG value);
void DrvPut32(UCHAR* at, ULONG value);
ULONG DrvGet16(const UCHAR* at);
ULONG DrvGet32(const UCHAR* at);

// Where word ends in text, or NULL when text does not hold it.
const WCHAR* DrvFind(const WCHAR* text, const WCHAR* word);
// The four hex digits after key in text.
BOOLEAN DrvHex4(const WCHAR* text, const WCHAR* key, USHORT* value);

// The device's hardware ID that begins with prefix, read into ids (of
// idsBytes bytes) and found in it: STATUS_INVALID_PARAMETER when none does.
NTSTATUS DrvSettingsId(PDEVICE_OBJECT pdo, const WCHAR* prefix, WCHAR* ids, ULONG idsBytes, const WCHAR** id);

// A query, cancel or stop of a removal or a stop: a device of no hardware
// state of its own agrees to each.
BOOLEAN DrvIsStateChange(UCHAR minorFunction);

// A new connection to the relay's pipe \\.\pipe\velmora-token-relay, which
// reads the relay's replies as whole messages when messages is set (for
// DrvPipeCall); close it with ZwClose.
NTSTATUS DrvOpenRelayPipe(HANDLE* pipe, BOOLEAN messages);
// Writes or reads exactly length bytes.
NTSTATUS DrvPipeTransfer(HANDLE pipe, BOOLEAN write, UCHAR* bytes, ULONG length);
// Writes the request as one message and reads the reply message, of at most
// room bytes (*got: how many), in one call to the pipe; a longer reply is
// STATUS_BUFFER_OVERFLOW and leaves its rest unread.
NTSTATUS DrvPipeCall(HANDLE pipe, UCHAR* request, ULONG length, UCHAR* reply, ULONG room, ULONG* got);
// A debug line for a request of the given type that the relay did not
// answer: status is the pipe's, or a success when the reply had another
// shape.
void DrvTraceRelayFailure(const char* driver, ULONG type, NTSTATUS status);
