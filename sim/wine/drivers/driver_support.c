#include "driver_support.h"

// The named pipe's transceive and read mode, of the file-system interface
// (ntifs.h), which a driver of wdm.h does not include.
#define PIPE_TRANSCEIVE CTL_CODE(FILE_DEVICE_NAMED_PIPE, 5, METHOD_NEITHER, FILE_READ_DATA | FILE_WRITE_DATA)
#define PIPE_MESSAGE_MODE 1
#define PIPE_QUEUE_OPERATION 0

typedef struct {
  ULONG ReadMode;
  ULONG CompletionMode;
} PIPE_MODES;

NTSYSAPI NTSTATUS NTAPI ZwFsControlFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE routine, PVOID context,
                                        PIO_STATUS_BLOCK io, ULONG code, PVOID input, ULONG inputLength,
                                        PVOID output, ULONG outputLength);

void DrvCopy(void* to, const void* from, ULONG n) {
  UCHAR* t = (UCHAR*)to;
  const UCHAR* f = (const UCHAR*)from;
  while (n-- > 0) *t++ = *f++;
}

void DrvFill(void* to, UCHAR value, ULONG n) {
  UCHAR* t = (UCHAR*)to;
  while (n-- > 0) *t++ = value;
}

void DrvPut16(UCHAR* at, ULONG value) {
  at[0] = (UCHAR)value;
  at[1] = (UCHAR)(value >> 8);
}

void DrvPut32(UCHAR* at, ULONG value) {
  DrvPut16(at, value);
  DrvPut16(at + 2, value >> 16);
}

ULONG DrvGet16(const UCHAR* at) { return at[0] | (ULONG)at[1] << 8; }

ULONG DrvGet32(const UCHAR* at) { return DrvGet16(at) | DrvGet16(at + 2) << 16; }

const WCHAR* DrvFind(const WCHAR* text, const WCHAR* word) {
  for (; *text != 0; ++text) {
    const WCHAR* a = text;
    const WCHAR* b = word;
    while (*b != 0 && *a == *b) ++a, ++b;
    if (*b == 0) return a;
  }
  return NULL;
}

BOOLEAN DrvHex4(const WCHAR* text, const WCHAR* key, USHORT* value) {
  const WCHAR* at = DrvFind(text, key);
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

NTSTATUS DrvSettingsId(PDEVICE_OBJECT pdo, const WCHAR* prefix, WCHAR* ids, ULONG idsBytes, const WCHAR** id) {
  ULONG size = 0;
  ULONG prefixLength = 0;
  while (prefix[prefixLength] != 0) ++prefixLength;
  DrvFill(ids, 0, idsBytes);
  // Two zero characters stay at the end: the list always ends.
  const NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, idsBytes - 2 * sizeof(WCHAR), ids, &size);
  if (!NT_SUCCESS(status)) return status;
  for (const WCHAR* at = ids; *at != 0;) {
    if (DrvFind(at, prefix) == at + prefixLength) {
      *id = at;
      return STATUS_SUCCESS;
    }
    while (*at != 0) ++at;
    ++at;
  }
  return STATUS_INVALID_PARAMETER;
}

BOOLEAN DrvIsStateChange(UCHAR minorFunction) {
  switch (minorFunction) {
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
      return TRUE;
    default:
      return FALSE;
  }
}

NTSTATUS DrvOpenRelayPipe(HANDLE* pipe, BOOLEAN messages) {
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io;
  RtlInitUnicodeString(&name, L"\\??\\pipe\\velmora-token-relay");
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
  NTSTATUS status = ZwCreateFile(pipe, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, NULL, 0, 0,
                                 FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
  if (!NT_SUCCESS(status) || !messages) return status;
  PIPE_MODES mode;
  mode.ReadMode = PIPE_MESSAGE_MODE;
  mode.CompletionMode = PIPE_QUEUE_OPERATION;
  status = ZwSetInformationFile(*pipe, &io, &mode, sizeof mode, FilePipeInformation);
  if (!NT_SUCCESS(status)) {
    ZwClose(*pipe);
    *pipe = NULL;
  }
  return status;
}

NTSTATUS DrvPipeTransfer(HANDLE pipe, BOOLEAN write, UCHAR* bytes, ULONG length) {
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

NTSTATUS DrvPipeCall(HANDLE pipe, UCHAR* request, ULONG length, UCHAR* reply, ULONG room, ULONG* got) {
  IO_STATUS_BLOCK io;
  const NTSTATUS status =
      ZwFsControlFile(pipe, NULL, NULL, NULL, &io, PIPE_TRANSCEIVE, request, length, reply, room);
  *got = NT_SUCCESS(status) ? (ULONG)io.Information : 0;
  return status;
}

void DrvTraceRelayFailure(const char* driver, ULONG type, NTSTATUS status) {
  if (NT_SUCCESS(status))
    DbgPrint("%s: relay request 0x%02lx failed: a reply of another shape\n", driver, type);
  else
    DbgPrint("%s: relay request 0x%02lx failed: status 0x%08lx\n", driver, type, (ULONG)status);
}
