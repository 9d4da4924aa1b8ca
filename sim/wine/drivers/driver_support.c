#include "driver_support.h"

void Copy(void* to, const void* from, ULONG n) {
  UCHAR* t = (UCHAR*)to;
  const UCHAR* f = (const UCHAR*)from;
  while (n-- > 0) *t++ = *f++;
}

void Fill(void* to, UCHAR value, ULONG n) {
  UCHAR* t = (UCHAR*)to;
  while (n-- > 0) *t++ = value;
}

void Put16(UCHAR* at, ULONG value) {
  at[0] = (UCHAR)value;
  at[1] = (UCHAR)(value >> 8);
}

void Put32(UCHAR* at, ULONG value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

ULONG Get16(const UCHAR* at) { return at[0] | (ULONG)at[1] << 8; }

ULONG Get32(const UCHAR* at) { return Get16(at) | Get16(at + 2) << 16; }

const WCHAR* Find(const WCHAR* text, const WCHAR* word) {
  for (; *text != 0; ++text) {
    const WCHAR* a = text;
    const WCHAR* b = word;
    while (*b != 0 && *a == *b) ++a, ++b;
    if (*b == 0) return a;
  }
  return NULL;
}

BOOLEAN Hex4(const WCHAR* text, const WCHAR* key, USHORT* value) {
  const WCHAR* at = Find(text, key);
  if (at == NULL) return FALSE;
  USHORT v = 0;
  for (int i = 0; i < 4; ++i) {
    const WCHAR c = at[i];
    const int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                      : c >= L'A' && c <= L'F' ? c - L'A' + 10
                      : c >= L'a' && c <= L'f' ? c - L'a' + 10
                                               : -1;
    if (digit < 0) return FALSE;
    v = (USHORT)(v * 16 + digit);
  }
  *value = v;
  return TRUE;
}

NTSTATUS SettingsId(PDEVICE_OBJECT pdo, const WCHAR* prefix, WCHAR* ids, ULONG idsBytes, const WCHAR** id) {
  ULONG size = 0;
  ULONG prefixLength = 0;
  while (prefix[prefixLength] != 0) ++prefixLength;
  Fill(ids, 0, idsBytes);
  // Two zero characters stay at the end: the list always ends.
  const NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, idsBytes - 2 * sizeof(WCHAR), ids, &size);
  if (!NT_SUCCESS(status)) return status;
  for (const WCHAR* at = ids; *at != 0;) {
    if (Find(at, prefix) == at + prefixLength) {
      *id = at;
      return STATUS_SUCCESS;
    }
    while (*at != 0) ++at;
    ++at;
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS OpenRelayPipe(HANDLE* pipe) {
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io;
  RtlInitUnicodeString(&name, L"\\??\\pipe\\velmora-token-relay");
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
  return ZwCreateFile(pipe, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, NULL, 0, 0, FILE_OPEN,
                      FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
}

NTSTATUS PipeTransfer(HANDLE pipe, BOOLEAN write, UCHAR* bytes, ULONG length) {
  while (length > 0) {
    IO_STATUS_BLOCK io;
    NTSTATUS status = write ? ZwWriteFile(pipe, NULL, NULL, NULL, &io, bytes, length, NULL, NULL)
                            : ZwReadFile(pipe, NULL, NULL, NULL, &io, bytes, length, NULL, NULL);
    if (!NT_SUCCESS(status)) return status;
    if (io.Information == 0) return STATUS_PIPE_BROKEN;
    bytes += io.Information;
    length -= (ULONG)io.Information;
  }
  return STATUS_SUCCESS;
}

NTSTATUS PipeReceive(HANDLE pipe, UCHAR* bytes, ULONG least, ULONG room, ULONG* got) {
  *got = 0;
  while (*got < least) {
    IO_STATUS_BLOCK io;
    const NTSTATUS status = ZwReadFile(pipe, NULL, NULL, NULL, &io, bytes + *got, room - *got, NULL, NULL);
    if (!NT_SUCCESS(status)) return status;
    if (io.Information == 0) return STATUS_PIPE_BROKEN;
    *got += (ULONG)io.Information;
  }
  return STATUS_SUCCESS;
}
