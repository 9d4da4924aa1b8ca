// What both token drivers share: byte helpers (no C runtime here), the
// settings in a device's hardware IDs, and the relay's named pipe.
#pragma once

#include <ddk/wdm.h>

void Copy(void* to, const void* from, ULONG n);
void Fill(void* to, UCHAR value, ULONG n);
// Little-endian fields of the token server's messages.
void Put16(UCHAR* at, ULONG value);
void Put32(UCHAR* at, ULONG value);
ULONG Get16(const UCHAR* at);
ULONG Get32(const UCHAR* at);

// Where word ends in text, or NULL when text does not hold it.
const WCHAR* Find(const WCHAR* text, const WCHAR* word);
// The four hex digits after key in text.
BOOLEAN Hex4(const WCHAR* text, const WCHAR* key, USHORT* value);

// The device's hardware ID that begins with prefix, read into ids (of
// idsBytes bytes) and found in it: STATUS_INVALID_PARAMETER when none does.
NTSTATUS SettingsId(PDEVICE_OBJECT pdo, const WCHAR* prefix, WCHAR* ids, ULONG idsBytes, const WCHAR** id);

// A new connection to the relay's pipe \\.\pipe\velmora-token-relay; close
// it with ZwClose.
NTSTATUS OpenRelayPipe(HANDLE* pipe);
// Writes or reads exactly length bytes.
NTSTATUS PipeTransfer(HANDLE pipe, BOOLEAN write, UCHAR* bytes, ULONG length);
// Reads at least least and at most room bytes, as they come (*got: how many).
NTSTATUS PipeReceive(HANDLE pipe, UCHAR* bytes, ULONG least, ULONG room, ULONG* got);
