// velmora_bot.sys: presents a mass-storage token as a root-enumerated device
// with a CD-ROM or disk interface, and answers IOCTL_SCSI_PASS_THROUGH_DIRECT
// by forwarding each command to the token server. The device's instance ID
// (and so its interface path) carries the vendor and product strings; its
// second hardware ID carries the settings, for example
//   VELMORA\BOT&CDROM&DEVICE_0007
// (CDROM or DISK: the interface class; DEVICE: the server's device id, hex).
//
// One command is one request on the relay pipe \\.\pipe\velmora-token-relay,
// a connection of its own: the token server's SCSI pass-through message
// (u32 LE length, type 0x20, body), answered by its reply message (0xA0) or
// an error message. The data-out bytes are read from, and the data-in bytes
// written to, the caller's DataBuffer within DataTransferLength; a reply
// that does not fit what the caller asked for is a device error.
#include <ddk/wdm.h>
#include <ntddscsi.h>

#include "caller_memory.h"
#include "driver_support.h"
#include "sim/server/wire.h"

#define MAX_TRANSFER 0xFFFF
#define MAX_CDB 16
#define MAX_SENSE 32
#define POOL_TAG 0x746F6256  // 'Vbot'

static const GUID kDiskInterface = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
static const GUID kCdromInterface = {0x53f56308, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

typedef struct {
  PDEVICE_OBJECT next;
  UNICODE_STRING interfaceName;
  BOOLEAN disk;
  USHORT serverId;
} BOT_DEVICE;

// --- settings from the hardware IDs -------------------------------------------

static NTSTATUS ReadSettings(PDEVICE_OBJECT pdo, BOT_DEVICE* d) {
  WCHAR ids[512];
  const WCHAR* id = NULL;
  NTSTATUS status = DrvSettingsId(pdo, L"VELMORA\\BOT&", ids, sizeof ids, &id);
  if (!NT_SUCCESS(status)) return status;
  if (!DrvHex4(id, L"&DEVICE_", &d->serverId)) return STATUS_INVALID_PARAMETER;
  d->disk = DrvFind(id, L"&DISK") != NULL;
  if (!d->disk && DrvFind(id, L"&CDROM") == NULL) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

// --- the exchange with the relay ------------------------------------------------

// Sends the message (its length prefix included) and reads the reply
// message's type and body into reply, of at most room bytes; the reply's
// size through replyLength.
static NTSTATUS RelayExchange(UCHAR* message, ULONG length, UCHAR* reply, ULONG room, ULONG* replyLength) {
  HANDLE pipe = NULL;
  NTSTATUS status = DrvOpenRelayPipe(&pipe, FALSE);
  if (!NT_SUCCESS(status)) return status;
  status = DrvPipeTransfer(pipe, TRUE, message, length);
  UCHAR prefix[TOKEND_LENGTH_PREFIX];
  if (NT_SUCCESS(status)) status = DrvPipeTransfer(pipe, FALSE, prefix, sizeof prefix);
  if (NT_SUCCESS(status)) {
    *replyLength = DrvGet32(prefix);
    status = *replyLength > 0 && *replyLength <= room ? DrvPipeTransfer(pipe, FALSE, reply, *replyLength)
                                                      : STATUS_BUFFER_OVERFLOW;
  }
  ZwClose(pipe);
  return status;
}

// --- the pass-through request -------------------------------------------------

// The block as the stand-in and the system check it (a known direction, a
// data buffer for a transfer, the sense area inside the output buffer), and
// what the server takes: a CDB of 1 to 16 bytes, at most 65535 bytes moved.
static BOOLEAN IsValidBlock(const SCSI_PASS_THROUGH_DIRECT* b, ULONG inLength, ULONG outLength) {
  if (inLength < sizeof *b || outLength < sizeof *b || b->Length != sizeof *b) return FALSE;
  if (b->CdbLength == 0 || b->CdbLength > MAX_CDB || b->DataIn > SCSI_IOCTL_DATA_UNSPECIFIED) return FALSE;
  if (b->DataTransferLength > MAX_TRANSFER) return FALSE;
  if (b->DataIn == SCSI_IOCTL_DATA_UNSPECIFIED && b->DataTransferLength > 0) return FALSE;
  if (b->DataTransferLength > 0 && b->DataBuffer == NULL) return FALSE;
  if (b->SenseInfoLength > 0 &&
      (b->SenseInfoOffset < sizeof *b || (ULONGLONG)b->SenseInfoOffset + b->SenseInfoLength > outLength))
    return FALSE;
  return TRUE;
}

// The result the server's device returned, a Win32 error code, as the
// status that the caller's GetLastError gives back.
static NTSTATUS DeviceResult(ULONG result) {
  if (result == 0) return STATUS_SUCCESS;
  return result <= 0xFFFF ? (NTSTATUS)(0xC0070000u | result) : STATUS_IO_DEVICE_ERROR;
}

typedef struct {
  ULONG result;
  UCHAR scsiStatus;
  ULONG moved;
  const UCHAR* sense;
  ULONG senseLength;
  const UCHAR* data;
  ULONG dataLength;
} SCSI_REPLY;

// Takes the reply message apart; FALSE when it is not a whole, well-formed
// SCSI reply that fits the block's request.
static BOOLEAN ParseReply(const UCHAR* reply, ULONG length, const SCSI_PASS_THROUGH_DIRECT* b, SCSI_REPLY* r) {
  if (length < 1 + TOKEND_SCSI_REPLY_HEAD || reply[0] != (TOKEND_SCSI | TOKEND_REPLY_BIT)) return FALSE;
  const UCHAR* body = reply + 1;
  const ULONG bodyLength = length - 1;
  r->result = DrvGet32(body);
  r->scsiStatus = body[4];
  r->moved = DrvGet32(body + 5);
  r->senseLength = DrvGet16(body + 9);
  if (r->senseLength > MAX_SENSE || TOKEND_SCSI_REPLY_HEAD + r->senseLength > bodyLength) return FALSE;
  r->sense = body + TOKEND_SCSI_REPLY_HEAD;
  r->data = r->sense + r->senseLength;
  r->dataLength = bodyLength - TOKEND_SCSI_REPLY_HEAD - r->senseLength;
  if (r->result != 0) return TRUE;
  if (r->moved > b->DataTransferLength) return FALSE;
  const ULONG expectedData = b->DataIn == SCSI_IOCTL_DATA_IN ? r->moved : 0;
  return r->dataLength == expectedData;
}

// Every failure past the caller's block is the device's: the relay, the
// caller's memory, a reply that does not fit, or the result of the server's
// device.
static NTSTATUS PassThrough(BOT_DEVICE* d, PIRP irp, ULONG inLength, ULONG outLength, ULONG_PTR* information) {
  SCSI_PASS_THROUGH_DIRECT* block = (SCSI_PASS_THROUGH_DIRECT*)irp->AssociatedIrp.SystemBuffer;
  if (block == NULL || !IsValidBlock(block, inLength, outLength)) return STATUS_INVALID_PARAMETER;
  const BOOLEAN dataIn = block->DataIn == SCSI_IOCTL_DATA_IN;
  const ULONG transfer = block->DataTransferLength;
  const ULONG dataOut = dataIn ? 0 : transfer;

  // One area for the request message and, once it is sent, the reply.
  const ULONG requestLength = TOKEND_LENGTH_PREFIX + 1 + TOKEND_SCSI_REQUEST_HEAD + block->CdbLength + dataOut;
  const ULONG replyRoom = 1 + TOKEND_SCSI_REPLY_HEAD + MAX_SENSE + (dataIn ? transfer : 0);
  UCHAR* message =
      (UCHAR*)ExAllocatePoolWithTag(NonPagedPool, requestLength > replyRoom ? requestLength : replyRoom, POOL_TAG);
  if (message == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  DrvPut32(message, requestLength - TOKEND_LENGTH_PREFIX);
  message[TOKEND_LENGTH_PREFIX] = TOKEND_SCSI;
  UCHAR* body = message + TOKEND_LENGTH_PREFIX + 1;
  DrvPut16(body, d->serverId);
  body[2] = block->TargetId;
  body[3] = dataIn ? 1 : 0;
  DrvPut32(body + 4, transfer);
  DrvPut32(body + 8, block->TimeOutValue);
  DrvPut16(body + 12, block->CdbLength);
  UCHAR* cdb = body + TOKEND_SCSI_REQUEST_HEAD;
  DrvCopy(cdb, block->Cdb, block->CdbLength);

  HANDLE process = NULL;
  BOOLEAN ok = transfer == 0 || NT_SUCCESS(OpenCaller(irp, &process));
  // A data-in buffer shorter than the transfer fails before the token runs
  // the command.
  if (ok && dataOut > 0)
    ok = NT_SUCCESS(ReadCaller(process, block->DataBuffer, cdb + block->CdbLength, dataOut));
  if (ok && dataIn && transfer > 0) ok = NT_SUCCESS(ProbeCaller(process, block->DataBuffer, transfer, TRUE));
  ULONG replyLength = 0;
  SCSI_REPLY reply;
  if (ok) {
    const NTSTATUS relay = RelayExchange(message, requestLength, message, replyRoom, &replyLength);
    ok = NT_SUCCESS(relay) && ParseReply(message, replyLength, block, &reply);
    if (!ok) DrvTraceRelayFailure("velmora_bot", TOKEND_SCSI, relay);
  }
  NTSTATUS status = ok ? DeviceResult(reply.result) : STATUS_IO_DEVICE_ERROR;
  if (NT_SUCCESS(status) && reply.dataLength > 0 &&
      !NT_SUCCESS(WriteCaller(process, block->DataBuffer, reply.data, reply.dataLength)))
    status = STATUS_IO_DEVICE_ERROR;
  if (process != NULL) ZwClose(process);

  if (NT_SUCCESS(status)) {
    const ULONG sense = reply.senseLength < block->SenseInfoLength ? reply.senseLength : block->SenseInfoLength;
    block->ScsiStatus = reply.scsiStatus;
    block->DataTransferLength = reply.moved;
    DrvCopy((UCHAR*)block + block->SenseInfoOffset, reply.sense, sense);
    *information = sense > 0 ? block->SenseInfoOffset + sense : sizeof *block;
  }
  ExFreePoolWithTag(message, POOL_TAG);
  return status;
}

// --- the device ---------------------------------------------------------------

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS NTAPI CreateClose(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI Control(PDEVICE_OBJECT device, PIRP irp) {
  BOT_DEVICE* d = (BOT_DEVICE*)device->DeviceExtension;
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  ULONG_PTR information = 0;
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT)
    status = PassThrough(d, irp, stack->Parameters.DeviceIoControl.InputBufferLength,
                         stack->Parameters.DeviceIoControl.OutputBufferLength, &information);
  return Complete(irp, status, information);
}

static NTSTATUS NTAPI Pnp(PDEVICE_OBJECT device, PIRP irp) {
  BOT_DEVICE* d = (BOT_DEVICE*)device->DeviceExtension;
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  PDEVICE_OBJECT next = d->next;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      IoSetDeviceInterfaceState(&d->interfaceName, TRUE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      IoSetDeviceInterfaceState(&d->interfaceName, FALSE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_REMOVE_DEVICE: {
      IoSetDeviceInterfaceState(&d->interfaceName, FALSE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      const NTSTATUS status = IoCallDriver(next, irp);
      RtlFreeUnicodeString(&d->interfaceName);
      IoDetachDevice(next);
      IoDeleteDevice(device);
      return status;
    }
    default:
      if (DrvIsStateChange(stack->MinorFunction)) irp->IoStatus.Status = STATUS_SUCCESS;
      break;
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(next, irp);
}

static NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT device = NULL;
  NTSTATUS status = IoCreateDevice(driver, sizeof(BOT_DEVICE), NULL, FILE_DEVICE_MASS_STORAGE, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  BOT_DEVICE* d = (BOT_DEVICE*)device->DeviceExtension;
  DrvFill(d, 0, sizeof *d);
  status = ReadSettings(pdo, d);
  if (NT_SUCCESS(status))
    status = IoRegisterDeviceInterface(pdo, d->disk ? &kDiskInterface : &kCdromInterface, NULL, &d->interfaceName);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  d->next = IoAttachDeviceToDeviceStack(device, pdo);
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

static void NTAPI Unload(PDRIVER_OBJECT driver) { (void)driver; }

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  (void)registryPath;
  const NTSTATUS status = CallerMemoryInit();
  if (!NT_SUCCESS(status)) return status;
  driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  driver->MajorFunction[IRP_MJ_PNP] = Pnp;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}
