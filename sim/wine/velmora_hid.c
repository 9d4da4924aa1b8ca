// velmora_hid.sys: a HID minidriver that presents a simulated token as a HID
// device of the token family. Each device is root-enumerated; its second
// hardware ID carries its settings, for example
//   VELMORA\VID_1D5A&PID_0001&REV_0100&LEN_0081&FEATURE&TOKEN_0000&ECHO
// (hex fields; LEN is the report length with the report ID byte; FEATURE:
// feature reports only, else input and output reports; ECHO: answer every
// command frame with its own data, else ask the relay).
//
// A command frame goes to the relay over the named pipe
// \\.\pipe\velmora-token-relay, one connection per exchange:
//   request  01 01 TT TT LL LL frame   (version, kind 1 = HID frame, token, frame length)
//   reply    LL LL frame
// all numbers big-endian. The exchange runs in the request that carries the
// command frame, so the reply is ready when the library asks for it.
#include <ddk/wdm.h>

#include "hid_minidriver.h"

#define FRAME_AREA 1024
#define TAG_REPLY 0x52

typedef struct {
  USHORT vendorId;
  USHORT productId;
  USHORT version;
  USHORT reportLength;  // report ID byte included
  BOOLEAN featureOnly;
  BOOLEAN echo;
  USHORT token;

  KSPIN_LOCK lock;
  BOOLEAN removed;
  UCHAR reply[FRAME_AREA];  // the last reply frame, zero-filled to the report's end
  BOOLEAN replyUnread;      // input-report mode: the reply waits for a read
  LIST_ENTRY reads;         // pending read-report requests
  UCHAR descriptor[64];
  ULONG descriptorLength;
} TOKEN_DEVICE;

static TOKEN_DEVICE* Token(PDEVICE_OBJECT device) {
  return (TOKEN_DEVICE*)((MINI_CLASS_EXTENSION*)device->DeviceExtension)->MiniDeviceExtension;
}

static PDEVICE_OBJECT Next(PDEVICE_OBJECT device) {
  return ((MINI_CLASS_EXTENSION*)device->DeviceExtension)->NextDeviceObject;
}

static void Copy(void* to, const void* from, ULONG n) {
  UCHAR* t = (UCHAR*)to;
  const UCHAR* f = (const UCHAR*)from;
  while (n-- > 0) *t++ = *f++;
}

static void Fill(void* to, UCHAR value, ULONG n) {
  UCHAR* t = (UCHAR*)to;
  while (n-- > 0) *t++ = value;
}

// --- settings from the hardware IDs -------------------------------------------

static const WCHAR* Find(const WCHAR* text, const WCHAR* word) {
  for (; *text != 0; ++text) {
    const WCHAR* a = text;
    const WCHAR* b = word;
    while (*b != 0 && *a == *b) ++a, ++b;
    if (*b == 0) return a;
  }
  return NULL;
}

static BOOLEAN Hex4(const WCHAR* text, const WCHAR* key, USHORT* value) {
  const WCHAR* at = Find(text, key);
  if (at == NULL) return FALSE;
  USHORT v = 0;
  for (int i = 0; i < 4; ++i) {
    WCHAR c = at[i];
    int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'A' && c <= L'F' ? c - L'A' + 10 : c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
    if (digit < 0) return FALSE;
    v = (USHORT)(v * 16 + digit);
  }
  *value = v;
  return TRUE;
}

static NTSTATUS ReadSettings(PDEVICE_OBJECT pdo, TOKEN_DEVICE* t) {
  WCHAR ids[512];
  ULONG size = 0;
  Fill(ids, 0, sizeof ids);
  NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof ids - 2 * sizeof(WCHAR), ids, &size);
  if (!NT_SUCCESS(status)) return status;
  for (const WCHAR* id = ids; *id != 0;) {
    if (Find(id, L"VELMORA\\") == id + 8) {
      if (!Hex4(id, L"VID_", &t->vendorId) || !Hex4(id, L"PID_", &t->productId) || !Hex4(id, L"LEN_", &t->reportLength))
        return STATUS_INVALID_PARAMETER;
      if (!Hex4(id, L"REV_", &t->version)) t->version = 0x0100;
      if (!Hex4(id, L"TOKEN_", &t->token)) t->token = 0;
      t->featureOnly = Find(id, L"&FEATURE") != NULL;
      t->echo = Find(id, L"&ECHO") != NULL;
      if (t->reportLength < 5 || t->reportLength > FRAME_AREA) return STATUS_INVALID_PARAMETER;
      return STATUS_SUCCESS;
    }
    while (*id != 0) ++id;
    ++id;
  }
  return STATUS_INVALID_PARAMETER;
}

// A vendor-defined collection of one report of reportLength - 1 bytes each
// way: feature reports, or an input and an output report.
static void BuildDescriptor(TOKEN_DEVICE* t) {
  const USHORT count = (USHORT)(t->reportLength - 1);
  UCHAR* d = t->descriptor;
  ULONG n = 0;
  const UCHAR head[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
  Copy(d, head, sizeof head);
  n = sizeof head;
#define ITEM(main)                     \
  d[n++] = 0x96;                       \
  d[n++] = (UCHAR)(count & 0xFF);      \
  d[n++] = (UCHAR)(count >> 8);        \
  d[n++] = 0x09;                       \
  d[n++] = 0x01;                       \
  d[n++] = (main);                     \
  d[n++] = 0x02;
  if (t->featureOnly) {
    ITEM(0xB1)
  } else {
    ITEM(0x81)
    ITEM(0x91)
  }
#undef ITEM
  d[n++] = 0xC0;
  t->descriptorLength = n;
}

// --- the exchange -----------------------------------------------------------

static NTSTATUS PipeTransfer(HANDLE pipe, BOOLEAN write, UCHAR* bytes, ULONG length) {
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

// Sends the frame to the relay and takes its reply frame into reply.
static NTSTATUS RelayExchange(TOKEN_DEVICE* t, const UCHAR* frame, ULONG length, UCHAR* reply, ULONG room) {
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io;
  HANDLE pipe = NULL;
  RtlInitUnicodeString(&name, L"\\??\\pipe\\velmora-token-relay");
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
  NTSTATUS status = ZwCreateFile(&pipe, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, NULL, 0, 0,
                                 FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
  if (!NT_SUCCESS(status)) return status;

  UCHAR request[6 + FRAME_AREA];
  request[0] = 1;
  request[1] = 1;
  request[2] = (UCHAR)(t->token >> 8);
  request[3] = (UCHAR)t->token;
  request[4] = (UCHAR)(length >> 8);
  request[5] = (UCHAR)length;
  Copy(request + 6, frame, length);
  status = PipeTransfer(pipe, TRUE, request, 6 + length);
  UCHAR header[2];
  if (NT_SUCCESS(status)) status = PipeTransfer(pipe, FALSE, header, 2);
  if (NT_SUCCESS(status)) {
    const ULONG size = 256u * header[0] + header[1];
    status = size <= room ? PipeTransfer(pipe, FALSE, reply, size) : STATUS_BUFFER_OVERFLOW;
  }
  ZwClose(pipe);
  return status;
}

// Runs one command frame (frame bytes of the report after its ID) and keeps
// the reply frame for the next read.
static NTSTATUS Exchange(TOKEN_DEVICE* t, const UCHAR* frame, ULONG length) {
  UCHAR reply[FRAME_AREA];
  const ULONG room = t->reportLength - 1u;
  Fill(reply, 0, sizeof reply);
  if (length < 3) return STATUS_INVALID_PARAMETER;
  ULONG dataLength = 256u * frame[1] + frame[2];
  if (dataLength > length - 3) dataLength = length - 3;
  NTSTATUS status = STATUS_SUCCESS;
  if (t->echo) {
    reply[0] = TAG_REPLY;
    reply[1] = (UCHAR)(dataLength >> 8);
    reply[2] = (UCHAR)dataLength;
    Copy(reply + 3, frame + 3, dataLength);
  } else {
    status = RelayExchange(t, frame, dataLength + 3, reply, room);
  }
  if (!NT_SUCCESS(status)) return STATUS_IO_DEVICE_ERROR;

  KIRQL irql;
  PIRP read = NULL;
  KeAcquireSpinLock(&t->lock, &irql);
  Copy(t->reply, reply, room);
  t->replyUnread = TRUE;
  if (!t->featureOnly && !IsListEmpty(&t->reads)) {
    PLIST_ENTRY entry = RemoveHeadList(&t->reads);
    read = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (IoSetCancelRoutine(read, NULL) == NULL) {
      // Being cancelled: its cancel routine completes it.
      InitializeListHead(&read->Tail.Overlay.ListEntry);
      read = NULL;
    } else {
      t->replyUnread = FALSE;
    }
  }
  KeReleaseSpinLock(&t->lock, irql);
  if (read != NULL) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(read);
    ULONG n = stack->Parameters.DeviceIoControl.OutputBufferLength;
    if (n > room) n = room;
    Copy(read->UserBuffer, t->reply, n);
    read->IoStatus.Status = STATUS_SUCCESS;
    read->IoStatus.Information = n;
    IoCompleteRequest(read, IO_NO_INCREMENT);
  }
  return STATUS_SUCCESS;
}

// --- requests ------------------------------------------------------------------

static void NTAPI CancelRead(PDEVICE_OBJECT device, PIRP irp) {
  TOKEN_DEVICE* t = Token(device);
  KIRQL irql;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&t->lock, &irql);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&t->lock, irql);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

static void FailReads(TOKEN_DEVICE* t) {
  for (;;) {
    KIRQL irql;
    PIRP read = NULL;
    KeAcquireSpinLock(&t->lock, &irql);
    t->removed = TRUE;
    while (read == NULL && !IsListEmpty(&t->reads)) {
      read = CONTAINING_RECORD(RemoveHeadList(&t->reads), IRP, Tail.Overlay.ListEntry);
      if (IoSetCancelRoutine(read, NULL) == NULL) {
        InitializeListHead(&read->Tail.Overlay.ListEntry);
        read = NULL;
      }
    }
    KeReleaseSpinLock(&t->lock, irql);
    if (read == NULL) return;
    read->IoStatus.Status = STATUS_DELETE_PENDING;
    read->IoStatus.Information = 0;
    IoCompleteRequest(read, IO_NO_INCREMENT);
  }
}

static NTSTATUS ReadReport(TOKEN_DEVICE* t, PIRP irp, ULONG room) {
  KIRQL irql;
  KeAcquireSpinLock(&t->lock, &irql);
  if (t->removed) {
    KeReleaseSpinLock(&t->lock, irql);
    return STATUS_DELETE_PENDING;
  }
  if (!t->featureOnly && t->replyUnread) {
    t->replyUnread = FALSE;
    const ULONG n = room < t->reportLength - 1u ? room : t->reportLength - 1u;
    Copy(irp->UserBuffer, t->reply, n);
    KeReleaseSpinLock(&t->lock, irql);
    irp->IoStatus.Information = n;
    return STATUS_SUCCESS;
  }
  IoMarkIrpPending(irp);
  InsertTailList(&t->reads, &irp->Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, CancelRead);
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&t->lock, irql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_PENDING;
  }
  KeReleaseSpinLock(&t->lock, irql);
  return STATUS_PENDING;
}

// The report's frame: the buffer holds the report ID byte first when it is as
// long as the whole report.
static NTSTATUS WriteFrame(TOKEN_DEVICE* t, const MINI_XFER_PACKET* packet) {
  if (packet == NULL || packet->reportBuffer == NULL || packet->reportId != 0) return STATUS_INVALID_PARAMETER;
  const UCHAR* frame = packet->reportBuffer;
  ULONG length = packet->reportBufferLen;
  if (length >= t->reportLength) {
    ++frame;
    --length;
  }
  return Exchange(t, frame, length);
}

static NTSTATUS ReadFeature(TOKEN_DEVICE* t, MINI_XFER_PACKET* packet, ULONG_PTR* information) {
  if (packet == NULL || packet->reportBuffer == NULL || packet->reportId != 0) return STATUS_INVALID_PARAMETER;
  UCHAR* to = packet->reportBuffer;
  ULONG room = packet->reportBufferLen;
  ULONG n = 0;
  if (room >= t->reportLength) {
    *to++ = 0;
    --room;
    n = 1;
  }
  const ULONG frame = room < t->reportLength - 1u ? room : t->reportLength - 1u;
  KIRQL irql;
  KeAcquireSpinLock(&t->lock, &irql);
  Copy(to, t->reply, frame);
  KeReleaseSpinLock(&t->lock, irql);
  *information = n + frame;
  return STATUS_SUCCESS;
}

static NTSTATUS NTAPI InternalControl(PDEVICE_OBJECT device, PIRP irp) {
  TOKEN_DEVICE* t = Token(device);
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength;
  NTSTATUS status = STATUS_NOT_SUPPORTED;
  ULONG_PTR information = 0;

  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case MINI_GET_DEVICE_DESCRIPTOR: {
      MINI_HID_DESCRIPTOR d;
      d.bLength = sizeof d;
      d.bDescriptorType = 0x21;
      d.bcdHID = 0x0111;
      d.bCountry = 0;
      d.bNumDescriptors = 1;
      d.bReportType = 0x22;
      d.wReportLength = (USHORT)t->descriptorLength;
      if (room < sizeof d) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      Copy(irp->UserBuffer, &d, sizeof d);
      information = sizeof d;
      status = STATUS_SUCCESS;
      break;
    }
    case MINI_GET_REPORT_DESCRIPTOR:
      if (room < t->descriptorLength) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      Copy(irp->UserBuffer, t->descriptor, t->descriptorLength);
      information = t->descriptorLength;
      status = STATUS_SUCCESS;
      break;
    case MINI_GET_DEVICE_ATTRIBUTES: {
      MINI_DEVICE_ATTRIBUTES a;
      Fill(&a, 0, sizeof a);
      a.Size = sizeof a;
      a.VendorID = t->vendorId;
      a.ProductID = t->productId;
      a.VersionNumber = t->version;
      if (room < sizeof a) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      Copy(irp->UserBuffer, &a, sizeof a);
      information = sizeof a;
      status = STATUS_SUCCESS;
      break;
    }
    case MINI_READ_REPORT:
      status = ReadReport(t, irp, room);
      if (status == STATUS_PENDING) return status;
      information = irp->IoStatus.Information;
      break;
    case MINI_WRITE_REPORT:
    case MINI_SET_OUTPUT_REPORT:
      if (t->featureOnly) break;
      status = WriteFrame(t, (const MINI_XFER_PACKET*)irp->UserBuffer);
      if (NT_SUCCESS(status)) information = t->reportLength;
      break;
    case MINI_SET_FEATURE:
      if (!t->featureOnly) break;
      status = WriteFrame(t, (const MINI_XFER_PACKET*)irp->UserBuffer);
      if (NT_SUCCESS(status)) information = t->reportLength;
      break;
    case MINI_GET_FEATURE:
      if (!t->featureOnly) break;
      status = ReadFeature(t, (MINI_XFER_PACKET*)irp->UserBuffer, &information);
      break;
    case MINI_ACTIVATE_DEVICE:
    case MINI_DEACTIVATE_DEVICE:
      status = STATUS_SUCCESS;
      break;
    default:
      break;
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS NTAPI Pnp(PDEVICE_OBJECT device, PIRP irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
      FailReads(Token(device));
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    default:
      break;
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(Next(device), irp);
}

static NTSTATUS NTAPI Power(PDEVICE_OBJECT device, PIRP irp) {
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(Next(device), irp);
}

static NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT device) {
  (void)driver;
  TOKEN_DEVICE* t = Token(device);
  Fill(t, 0, sizeof *t);
  KeInitializeSpinLock(&t->lock);
  InitializeListHead(&t->reads);
  NTSTATUS status = ReadSettings(((MINI_CLASS_EXTENSION*)device->DeviceExtension)->PhysicalDeviceObject, t);
  if (!NT_SUCCESS(status)) return status;
  BuildDescriptor(t);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

static void NTAPI Unload(PDRIVER_OBJECT driver) { (void)driver; }

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = InternalControl;
  driver->MajorFunction[IRP_MJ_PNP] = Pnp;
  driver->MajorFunction[IRP_MJ_POWER] = Power;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;

  MINI_REGISTRATION registration;
  Fill(&registration, 0, sizeof registration);
  registration.Revision = 1;
  registration.DriverObject = driver;
  registration.RegistryPath = registryPath;
  registration.DeviceExtensionSize = sizeof(TOKEN_DEVICE);
  registration.DevicesArePolled = FALSE;
  return HidRegisterMinidriver(&registration);
}
