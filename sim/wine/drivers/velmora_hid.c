// velmora_hid.sys: a HID minidriver that presents a token of the token
// server as a HID device. Each device is root-enumerated; its second
// hardware ID carries its settings, for example
//   VELMORA\VID_1D5A&PID_0001&REV_0100&IN_0000&OUT_0000&FEAT_0081&ID_0003
// (hex fields: report lengths with the report ID byte, 0 for none; ID the
// server's device id).
//
// Every report goes to the server as one of its own request frames (set or
// get feature, write output or read input report) over the relay's named
// pipe \\.\pipe\velmora-token-relay, on a connection of the device's own
// that stays open from its first request to its removal (one request at a
// time), and the server's reply frame comes back the same way: the request
// and its reply in one transceive of the pipe. The server's front end
// makes the token's frames, so its faults apply here as on Linux. After an
// output report the driver reads the input report at once from its own
// handle at the server and keeps it for the class driver's pending read: the
// reply is ready when the library asks. The class driver copies each input
// report into the queue of every handle open on the device.
#include <ddk/wdm.h>

#include "driver_support.h"
#include "hid_descriptor.h"
#include "hid_minidriver.h"
#include "sim/server/wire.h"

#define REPORT_AREA 1024
#define TYPE_AT TOKEND_LENGTH_PREFIX           // a message's type byte
#define HEAD (TOKEND_LENGTH_PREFIX + 1 + 4)  // a reply's length prefix, type and result

// Win32 errors of the server's results.
#define ERROR_INVALID_PARAMETER_CODE 87
#define ERROR_IO_DEVICE_CODE 1117
#define ERROR_DEVICE_NOT_CONNECTED_CODE 1167

typedef struct {
  USHORT vendorId;
  USHORT productId;
  USHORT version;
  USHORT inputLength;  // report lengths, report ID byte included; 0: none
  USHORT outputLength;
  USHORT featureLength;
  USHORT id;  // the server's device id
  ULONG handle;  // the server's handle whose queue takes the device's input reports; 0: none yet

  FAST_MUTEX calling;  // one request at a time on the connection
  HANDLE pipe;     // the connection to the relay; NULL: none open

  KSPIN_LOCK lock;
  BOOLEAN removed;
  UCHAR input[REPORT_AREA];  // the last input report, behind its ID byte
  BOOLEAN inputUnread;       // it waits for a read
  LIST_ENTRY reads;          // pending read-report requests
  UCHAR descriptor[HID_DESCRIPTOR_ROOM];
  ULONG descriptorLength;
} TOKEN_DEVICE;

static TOKEN_DEVICE* Token(PDEVICE_OBJECT device) {
  return (TOKEN_DEVICE*)((MINI_CLASS_EXTENSION*)device->DeviceExtension)->MiniDeviceExtension;
}

static PDEVICE_OBJECT Next(PDEVICE_OBJECT device) {
  return ((MINI_CLASS_EXTENSION*)device->DeviceExtension)->NextDeviceObject;
}

// --- settings from the hardware IDs -------------------------------------------

static BOOLEAN UsableLength(USHORT length) { return length == 0 || (length >= 2 && length <= REPORT_AREA); }

static NTSTATUS ReadSettings(PDEVICE_OBJECT pdo, TOKEN_DEVICE* t) {
  WCHAR ids[512];
  const WCHAR* id = NULL;
  NTSTATUS status = DrvSettingsId(pdo, L"VELMORA\\", ids, sizeof ids, &id);
  if (!NT_SUCCESS(status)) return status;
  if (!DrvHex4(id, L"VID_", &t->vendorId) || !DrvHex4(id, L"PID_", &t->productId) ||
      !DrvHex4(id, L"REV_", &t->version) || !DrvHex4(id, L"&IN_", &t->inputLength) ||
      !DrvHex4(id, L"&OUT_", &t->outputLength) ||
      !DrvHex4(id, L"&FEAT_", &t->featureLength) || !DrvHex4(id, L"&ID_", &t->id))
    return STATUS_INVALID_PARAMETER;
  if (!UsableLength(t->inputLength) || !UsableLength(t->outputLength) || !UsableLength(t->featureLength) ||
      t->inputLength + t->outputLength + t->featureLength == 0)
    return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

// --- the server's requests over the relay -------------------------------------

// The status of a device call that failed at the server with a Win32 error,
// for the ones the library or hid.dll tell apart.
static NTSTATUS ResultStatus(ULONG result) {
  switch (result) {
    case 0: return STATUS_SUCCESS;
    case ERROR_DEVICE_NOT_CONNECTED_CODE: return STATUS_DEVICE_NOT_CONNECTED;
    case ERROR_INVALID_PARAMETER_CODE: return STATUS_INVALID_PARAMETER;
    default: return STATUS_IO_DEVICE_ERROR;
  }
}

typedef struct {
  UCHAR bytes[TOKEND_LENGTH_PREFIX + 1 + 2 + 4 + REPORT_AREA];  // length prefix, type, id, a size or a report
  ULONG length;
} REQUEST;

static void Begin(REQUEST* r, UCHAR type, USHORT id) {
  r->bytes[TYPE_AT] = type;
  DrvPut16(r->bytes + TYPE_AT + 1, id);
  r->length = TYPE_AT + 3;
}

static void Add(REQUEST* r, const UCHAR* bytes, ULONG n) {
  DrvCopy(r->bytes + r->length, bytes, n);
  r->length += n;
}

// Sends the request and takes the reply's body behind its result into data
// (at most room bytes; *moved: how many). A failed exchange with the relay,
// an error reply or a reply of another shape is a device error with a debug
// line, and closes the connection (the next request opens a new one); the
// server's result is the status otherwise.
static NTSTATUS Exchange(TOKEN_DEVICE* t, REQUEST* r, UCHAR* data, ULONG room, ULONG* moved) {
  const UCHAR type = r->bytes[TYPE_AT];
  *moved = 0;
  NTSTATUS status = t->pipe == NULL ? DrvOpenRelayPipe(&t->pipe, TRUE) : STATUS_SUCCESS;
  if (!NT_SUCCESS(status)) {
    t->pipe = NULL;
    DrvTraceRelayFailure("velmora_hid", type, status);
    return STATUS_IO_DEVICE_ERROR;
  }
  DrvPut32(r->bytes, r->length - TOKEND_LENGTH_PREFIX);
  // The reply: its length prefix, type and result, then its body.
  UCHAR reply[HEAD + 4 + REPORT_AREA];
  ULONG got = 0;
  status = DrvPipeCall(t->pipe, r->bytes, r->length, reply, sizeof reply, &got);
  if (NT_SUCCESS(status) && got >= HEAD && TOKEND_LENGTH_PREFIX + DrvGet32(reply) == got &&
      reply[TYPE_AT] == (type | TOKEND_REPLY_BIT) && got - HEAD <= room) {
    *moved = got - HEAD;
    DrvCopy(data, reply + HEAD, *moved);
    return ResultStatus(DrvGet32(reply + TYPE_AT + 1));
  }
  DrvTraceRelayFailure("velmora_hid", type, status);
  ZwClose(t->pipe);
  t->pipe = NULL;
  return STATUS_IO_DEVICE_ERROR;
}

// A fast mutex taken without raising the IRQL, so that the pipe's I/O may
// run under it: uncontended, it costs no wait (a kernel mutex is a wait on
// an object of Wine's server every time).
static void BeginCall(TOKEN_DEVICE* t) {
  KeEnterCriticalRegion();
  ExAcquireFastMutexUnsafe(&t->calling);
}

static void EndCall(TOKEN_DEVICE* t) {
  ExReleaseFastMutexUnsafe(&t->calling);
  KeLeaveCriticalRegion();
}

static NTSTATUS Call(TOKEN_DEVICE* t, REQUEST* r, UCHAR* data, ULONG room, ULONG* moved) {
  BeginCall(t);
  const NTSTATUS status = Exchange(t, r, data, room, moved);
  EndCall(t);
  return status;
}

static void CloseConnection(TOKEN_DEVICE* t) {
  BeginCall(t);
  if (t->pipe != NULL) ZwClose(t->pipe);
  t->pipe = NULL;
  EndCall(t);
}

// The whole report of length bytes, its ID first: the class driver's buffer
// holds the ID byte when it is as long as the whole report.
static NTSTATUS PutReport(REQUEST* r, const MINI_XFER_PACKET* packet, USHORT length) {
  if (packet == NULL || packet->reportBuffer == NULL || packet->reportId != 0) return STATUS_INVALID_PARAMETER;
  ULONG n = packet->reportBufferLen;
  if (n >= length) {
    Add(r, packet->reportBuffer, length);
    return STATUS_SUCCESS;
  }
  Add(r, &packet->reportId, 1);
  Add(r, packet->reportBuffer, n);
  return STATUS_SUCCESS;
}

// Completes the oldest pending read with the input report, or keeps it for
// the next read.
static void DeliverInput(TOKEN_DEVICE* t, const UCHAR* report) {
  const ULONG size = t->inputLength - 1u;
  KIRQL irql;
  PIRP read = NULL;
  KeAcquireSpinLock(&t->lock, &irql);
  DrvCopy(t->input, report + 1, size);
  t->inputUnread = TRUE;
  if (!IsListEmpty(&t->reads)) {
    PLIST_ENTRY entry = RemoveHeadList(&t->reads);
    read = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (IoSetCancelRoutine(read, NULL) == NULL) {
      // Being cancelled: its cancel routine completes it.
      InitializeListHead(&read->Tail.Overlay.ListEntry);
      read = NULL;
    } else {
      t->inputUnread = FALSE;
    }
  }
  KeReleaseSpinLock(&t->lock, irql);
  if (read != NULL) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(read);
    ULONG n = stack->Parameters.DeviceIoControl.OutputBufferLength;
    if (n > size) n = size;
    DrvCopy(read->UserBuffer, t->input, n);
    read->IoStatus.Status = STATUS_SUCCESS;
    read->IoStatus.Information = n;
    IoCompleteRequest(read, IO_NO_INCREMENT);
  }
}

static NTSTATUS SetFeature(TOKEN_DEVICE* t, const MINI_XFER_PACKET* packet) {
  REQUEST r;
  ULONG moved = 0;
  Begin(&r, TOKEND_SET_FEATURE, t->id);
  NTSTATUS status = PutReport(&r, packet, t->featureLength);
  return NT_SUCCESS(status) ? Call(t, &r, NULL, 0, &moved) : status;
}

static NTSTATUS GetFeature(TOKEN_DEVICE* t, MINI_XFER_PACKET* packet, ULONG_PTR* information) {
  if (packet == NULL || packet->reportBuffer == NULL || packet->reportId != 0) return STATUS_INVALID_PARAMETER;
  REQUEST r;
  UCHAR report[REPORT_AREA];
  ULONG moved = 0;
  Begin(&r, TOKEND_GET_FEATURE, t->id);
  DrvFill(report, 0, t->featureLength);
  Add(&r, report, t->featureLength);
  NTSTATUS status = Call(t, &r, report, t->featureLength, &moved);
  if (!NT_SUCCESS(status)) return status;
  if (moved != t->featureLength) return STATUS_IO_DEVICE_ERROR;
  const BOOLEAN withId = packet->reportBufferLen >= t->featureLength;
  ULONG n = withId ? moved : moved - 1;
  if (n > packet->reportBufferLen) n = packet->reportBufferLen;
  DrvCopy(packet->reportBuffer, withId ? report : report + 1, n);
  *information = n;
  return STATUS_SUCCESS;
}

// The server's handle of the device, opened as the device starts (or, when
// that failed, before its next output report) so that it takes every reply
// from then on. Without it the reads that need it fail.
static void OpenServerHandle(TOKEN_DEVICE* t) {
  REQUEST r;
  UCHAR handle[4];
  ULONG moved = 0;
  Begin(&r, TOKEND_OPEN_HANDLE, t->id);
  if (NT_SUCCESS(Call(t, &r, handle, sizeof handle, &moved)) && moved == sizeof handle) t->handle = DrvGet32(handle);
}

static void CloseServerHandle(TOKEN_DEVICE* t) {
  if (t->handle == 0) return;
  REQUEST r;
  UCHAR handle[4];
  ULONG moved = 0;
  Begin(&r, TOKEND_CLOSE_HANDLE, t->id);
  DrvPut32(handle, t->handle);
  Add(&r, handle, sizeof handle);
  Call(t, &r, NULL, 0, &moved);
  t->handle = 0;
}

// The output report, then the input report it brings.
static NTSTATUS WriteReport(TOKEN_DEVICE* t, const MINI_XFER_PACKET* packet) {
  REQUEST r;
  UCHAR reply[4 + REPORT_AREA];  // bytes moved, the report
  ULONG moved = 0;
  if (t->inputLength != 0 && t->handle == 0) OpenServerHandle(t);
  Begin(&r, TOKEND_WRITE_REPORT, t->id);
  NTSTATUS status = PutReport(&r, packet, t->outputLength);
  if (NT_SUCCESS(status)) status = Call(t, &r, reply, sizeof reply, &moved);
  if (!NT_SUCCESS(status) || t->inputLength == 0) return status;
  UCHAR handleAndSize[8];
  DrvPut32(handleAndSize, t->handle);
  DrvPut32(handleAndSize + 4, t->inputLength);
  Begin(&r, TOKEND_READ_REPORT, t->id);
  Add(&r, handleAndSize, sizeof handleAndSize);
  // A read the server fails brings no report: the library's read waits, as
  // for a token that does not answer.
  if (NT_SUCCESS(Call(t, &r, reply, sizeof reply, &moved)) && moved == 4u + t->inputLength) DeliverInput(t, reply + 4);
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
  if (t->inputUnread) {
    t->inputUnread = FALSE;
    const ULONG n = room < t->inputLength - 1u ? room : t->inputLength - 1u;
    DrvCopy(irp->UserBuffer, t->input, n);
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

// The whole of size bytes into the caller's buffer of room bytes, or
// STATUS_BUFFER_TOO_SMALL.
static NTSTATUS CopyOut(PIRP irp, ULONG room, const void* from, ULONG size, ULONG_PTR* information) {
  if (room < size) return STATUS_BUFFER_TOO_SMALL;
  DrvCopy(irp->UserBuffer, from, size);
  *information = size;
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
      status = CopyOut(irp, room, &d, sizeof d, &information);
      break;
    }
    case MINI_GET_REPORT_DESCRIPTOR:
      status = CopyOut(irp, room, t->descriptor, t->descriptorLength, &information);
      break;
    case MINI_GET_DEVICE_ATTRIBUTES: {
      MINI_DEVICE_ATTRIBUTES a;
      DrvFill(&a, 0, sizeof a);
      a.Size = sizeof a;
      a.VendorID = t->vendorId;
      a.ProductID = t->productId;
      a.VersionNumber = t->version;
      status = CopyOut(irp, room, &a, sizeof a, &information);
      break;
    }
    case MINI_READ_REPORT:
      status = ReadReport(t, irp, room);
      if (status == STATUS_PENDING) return status;
      information = irp->IoStatus.Information;
      break;
    case MINI_WRITE_REPORT:
    case MINI_SET_OUTPUT_REPORT:
      if (t->outputLength == 0) break;
      status = WriteReport(t, (const MINI_XFER_PACKET*)irp->UserBuffer);
      if (NT_SUCCESS(status)) information = t->outputLength;
      break;
    case MINI_SET_FEATURE:
      if (t->featureLength == 0) break;
      status = SetFeature(t, (const MINI_XFER_PACKET*)irp->UserBuffer);
      if (NT_SUCCESS(status)) information = t->featureLength;
      break;
    case MINI_GET_FEATURE:
      if (t->featureLength == 0) break;
      status = GetFeature(t, (MINI_XFER_PACKET*)irp->UserBuffer, &information);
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
      if (Token(device)->inputLength != 0 && Token(device)->handle == 0) OpenServerHandle(Token(device));
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
      FailReads(Token(device));
      CloseServerHandle(Token(device));
      CloseConnection(Token(device));
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    default:
      if (DrvIsStateChange(stack->MinorFunction)) irp->IoStatus.Status = STATUS_SUCCESS;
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
  DrvFill(t, 0, sizeof *t);
  ExInitializeFastMutex(&t->calling);
  KeInitializeSpinLock(&t->lock);
  InitializeListHead(&t->reads);
  NTSTATUS status = ReadSettings(((MINI_CLASS_EXTENSION*)device->DeviceExtension)->PhysicalDeviceObject, t);
  if (!NT_SUCCESS(status)) return status;
  t->descriptorLength =
      (ULONG)HidBuildReportDescriptor(t->inputLength, t->outputLength, t->featureLength, t->descriptor);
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
  DrvFill(&registration, 0, sizeof registration);
  registration.Revision = 1;
  registration.DriverObject = driver;
  registration.RegistryPath = registryPath;
  registration.DeviceExtensionSize = sizeof(TOKEN_DEVICE);
  registration.DevicesArePolled = FALSE;
  return HidRegisterMinidriver(&registration);
}
