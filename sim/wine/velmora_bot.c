// velmora_bot.sys: presents a simulated mass-storage token as a CD-ROM (or
// disk) device interface of a root-enumerated device whose instance ID
// carries the vendor word, and answers the vendor commands of
// IOCTL_SCSI_PASS_THROUGH_DIRECT: FA 3A takes a command frame, FA 08 gives
// the reply frame. The second hardware ID carries the settings:
//   VELMORA\BOT&DISK&TOKEN_0000&ECHO
// (DISK: the disk interface, else CD-ROM; ECHO: a loopback, else the relay).
//
// The pass-through record holds a pointer into the caller's memory. Wine
// runs this driver in its driver host, another process, so the data moves
// with NtReadVirtualMemory and NtWriteVirtualMemory on the requesting process.
#include <ddk/wdm.h>
#include <ntddscsi.h>

#define FRAME_AREA 1024
#define TAG_REPLY 0x52

NTSTATUS NTAPI NtReadVirtualMemory(HANDLE process, const void* address, void* buffer, SIZE_T size, SIZE_T* done);
NTSTATUS NTAPI NtWriteVirtualMemory(HANDLE process, void* address, const void* buffer, SIZE_T size, SIZE_T* done);
ULONG NTAPI IoGetRequestorProcessId(PIRP irp);
#define VM_ACCESS 0x0038  // operation, read and write of a process's memory
NTSTATUS NTAPI ZwOpenProcess(PHANDLE process, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PCLIENT_ID client);

static const GUID kCdromInterface = {0x53f5630d, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
static const GUID kDiskInterface = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

typedef struct {
  PDEVICE_OBJECT next;
  UNICODE_STRING interfaceName;
  BOOLEAN disk;
  BOOLEAN echo;
  USHORT token;
  FAST_MUTEX lock;
  UCHAR reply[FRAME_AREA + 3];
  ULONG replyLength;  // 0: no reply waits
} BOT_DEVICE;

static void Copy(void* to, const void* from, ULONG n) {
  UCHAR* t = (UCHAR*)to;
  const UCHAR* f = (const UCHAR*)from;
  while (n-- > 0) *t++ = *f++;
}

static void Fill(void* to, UCHAR value, ULONG n) {
  UCHAR* t = (UCHAR*)to;
  while (n-- > 0) *t++ = value;
}

static const WCHAR* Find(const WCHAR* text, const WCHAR* word) {
  for (; *text != 0; ++text) {
    const WCHAR* a = text;
    const WCHAR* b = word;
    while (*b != 0 && *a == *b) ++a, ++b;
    if (*b == 0) return a;
  }
  return NULL;
}

static BOOLEAN Hex4(const WCHAR* at, USHORT* value) {
  USHORT v = 0;
  for (int i = 0; i < 4; ++i) {
    WCHAR c = at[i];
    int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
    if (digit < 0) return FALSE;
    v = (USHORT)(v * 16 + digit);
  }
  *value = v;
  return TRUE;
}

static NTSTATUS ReadSettings(PDEVICE_OBJECT pdo, BOT_DEVICE* d) {
  WCHAR ids[512];
  ULONG size = 0;
  Fill(ids, 0, sizeof ids);
  NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof ids - 2 * sizeof(WCHAR), ids, &size);
  if (!NT_SUCCESS(status)) return status;
  for (const WCHAR* id = ids; *id != 0;) {
    if (Find(id, L"VELMORA\\BOT") == id + 11) {
      const WCHAR* token = Find(id, L"&TOKEN_");
      if (token == NULL || !Hex4(token, &d->token)) d->token = 0;
      d->disk = Find(id, L"&DISK") != NULL;
      d->echo = Find(id, L"&ECHO") != NULL;
      return STATUS_SUCCESS;
    }
    while (*id != 0) ++id;
    ++id;
  }
  return STATUS_INVALID_PARAMETER;
}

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

// The relay's exchange of one frame (kind 2: a mass-storage frame); the
// reply frame's size through replyLength.
static NTSTATUS RelayExchange(BOT_DEVICE* d, const UCHAR* frame, ULONG length, UCHAR* reply, ULONG room,
                              ULONG* replyLength) {
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io;
  HANDLE pipe = NULL;
  RtlInitUnicodeString(&name, L"\\??\\pipe\\velmora-token-relay");
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
  NTSTATUS status = ZwCreateFile(&pipe, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, NULL, 0, 0,
                                 FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
  if (!NT_SUCCESS(status)) return status;
  UCHAR request[6 + FRAME_AREA + 3];
  request[0] = 1;
  request[1] = 2;
  request[2] = (UCHAR)(d->token >> 8);
  request[3] = (UCHAR)d->token;
  request[4] = (UCHAR)(length >> 8);
  request[5] = (UCHAR)length;
  Copy(request + 6, frame, length);
  status = PipeTransfer(pipe, TRUE, request, 6 + length);
  UCHAR header[2];
  if (NT_SUCCESS(status)) status = PipeTransfer(pipe, FALSE, header, 2);
  if (NT_SUCCESS(status)) {
    *replyLength = 256u * header[0] + header[1];
    status = *replyLength <= room ? PipeTransfer(pipe, FALSE, reply, *replyLength) : STATUS_BUFFER_OVERFLOW;
  }
  ZwClose(pipe);
  return status;
}

static NTSTATUS OpenRequestor(PIRP irp, HANDLE* process) {
  OBJECT_ATTRIBUTES attributes;
  CLIENT_ID client;
  InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
  client.UniqueProcess = (HANDLE)(ULONG_PTR)IoGetRequestorProcessId(irp);
  client.UniqueThread = NULL;
  return ZwOpenProcess(process, VM_ACCESS, &attributes, &client);
}

static NTSTATUS PassThrough(BOT_DEVICE* d, PIRP irp, ULONG inLength, ULONG outLength, ULONG_PTR* information) {
  SCSI_PASS_THROUGH_DIRECT* sptd = (SCSI_PASS_THROUGH_DIRECT*)irp->AssociatedIrp.SystemBuffer;
  if (sptd == NULL || inLength < sizeof *sptd || outLength < sizeof *sptd) return STATUS_INVALID_PARAMETER;
  if (sptd->Cdb[0] != 0xFA || (sptd->Cdb[1] != 0x3A && sptd->Cdb[1] != 0x08)) {
    sptd->ScsiStatus = 2;  // check condition
    *information = outLength;
    return STATUS_SUCCESS;
  }
  HANDLE process = NULL;
  NTSTATUS status = OpenRequestor(irp, &process);
  if (!NT_SUCCESS(status)) return status;
  SIZE_T done = 0;
  if (sptd->Cdb[1] == 0x3A) {
    UCHAR frame[FRAME_AREA + 3];
    const ULONG length = sptd->DataTransferLength;
    if (sptd->DataIn != SCSI_IOCTL_DATA_OUT || length < 3 || length > sizeof frame) {
      status = STATUS_INVALID_PARAMETER;
    } else {
      status = NtReadVirtualMemory(process, sptd->DataBuffer, frame, length, &done);
    }
    if (NT_SUCCESS(status)) {
      UCHAR reply[FRAME_AREA + 3];
      ULONG replyLength = 0;
      if (d->echo) {
        ULONG n = 256u * frame[1] + frame[2];
        if (n > length - 3) n = length - 3;
        reply[0] = TAG_REPLY;
        reply[1] = (UCHAR)(n >> 8);
        reply[2] = (UCHAR)n;
        Copy(reply + 3, frame + 3, n);
        replyLength = n + 3;
      } else {
        status = RelayExchange(d, frame, length, reply, sizeof reply, &replyLength);
      }
      if (NT_SUCCESS(status)) {
        ExAcquireFastMutex(&d->lock);
        Copy(d->reply, reply, replyLength);
        d->replyLength = replyLength;
        ExReleaseFastMutex(&d->lock);
      } else {
        status = STATUS_IO_DEVICE_ERROR;
      }
    }
  } else {
    // The read ends at the end of the reply frame.
    ExAcquireFastMutex(&d->lock);
    ULONG n = d->replyLength < sptd->DataTransferLength ? d->replyLength : sptd->DataTransferLength;
    if (sptd->DataIn != SCSI_IOCTL_DATA_IN) status = STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status) && n > 0) status = NtWriteVirtualMemory(process, sptd->DataBuffer, d->reply, n, &done);
    if (NT_SUCCESS(status)) d->replyLength = 0;
    ExReleaseFastMutex(&d->lock);
    sptd->DataTransferLength = n;
  }
  ZwClose(process);
  if (NT_SUCCESS(status)) {
    sptd->ScsiStatus = 0;
    *information = outLength;
  }
  return status;
}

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
  NTSTATUS status;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      IoSetDeviceInterfaceState(&d->interfaceName, TRUE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      IoSetDeviceInterfaceState(&d->interfaceName, FALSE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_REMOVE_DEVICE:
      IoSetDeviceInterfaceState(&d->interfaceName, FALSE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      status = IoCallDriver(next, irp);
      RtlFreeUnicodeString(&d->interfaceName);
      IoDetachDevice(next);
      IoDeleteDevice(device);
      return status;
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    default:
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
  Fill(d, 0, sizeof *d);
  ExInitializeFastMutex(&d->lock);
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
  driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  driver->MajorFunction[IRP_MJ_PNP] = Pnp;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}
