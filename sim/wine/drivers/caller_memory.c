#include "caller_memory.h"

// Kernel calls of the driver host that the toolchain's wdm.h leaves out.
// (Wine 8 has IoGetRequestorProcessId only as a stub that ends the process.)
PEPROCESS NTAPI IoGetRequestorProcess(PIRP irp);
HANDLE NTAPI PsGetProcessId(PEPROCESS process);
NTSTATUS NTAPI ZwOpenProcess(PHANDLE process, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PCLIENT_ID client);

typedef NTSTATUS(NTAPI* ReadVirtualMemory)(HANDLE process, const void* address, void* buffer, SIZE_T size,
                                           SIZE_T* done);
typedef NTSTATUS(NTAPI* WriteVirtualMemory)(HANDLE process, void* address, const void* buffer, SIZE_T size,
                                            SIZE_T* done);
typedef NTSTATUS(NTAPI* QueryVirtualMemory)(HANDLE process, const void* address, ULONG informationClass,
                                            void* information, SIZE_T size, SIZE_T* done);

static ReadVirtualMemory readMemory;
static WriteVirtualMemory writeMemory;
static QueryVirtualMemory queryMemory;

// One region of pages alike, as the basic information query gives it.
typedef struct {
  void* baseAddress;
  void* allocationBase;
  ULONG allocationProtect;
  SIZE_T regionSize;
  ULONG state;
  ULONG protect;
  ULONG type;
} MEMORY_REGION;

#define MEMORY_BASIC_INFORMATION_CLASS 0
#define MEM_COMMITTED 0x1000
#define PAGE_GUARDED 0x100
#define PAGES_READABLE 0xEE  // read-only, read-write, write-copy, and each with execute
#define PAGES_WRITABLE 0xCC  // read-write, write-copy, and each with execute

// The layouts this lookup walks: the process environment block's loader
// data, one module of its load-order list, and the image's export directory
// (in the optional header, whose size differs between PE32 and PE32+).
#if defined(_WIN64)
#define PEB_LDR 0x18
#define LDR_LOAD_ORDER 0x10
#define MODULE_BASE 0x30
#define MODULE_NAME 0x58
#define IMAGE_EXPORT_DIRECTORY_RVA 0x88
#else
#define PEB_LDR 0x0C
#define LDR_LOAD_ORDER 0x0C
#define MODULE_BASE 0x18
#define MODULE_NAME 0x2C
#define IMAGE_EXPORT_DIRECTORY_RVA 0x78
#endif
#define IMAGE_NT_OFFSET 0x3C

typedef struct {
  ULONG characteristics;
  ULONG timeDateStamp;
  USHORT majorVersion;
  USHORT minorVersion;
  ULONG name;
  ULONG base;
  ULONG numberOfFunctions;
  ULONG numberOfNames;
  ULONG addressOfFunctions;
  ULONG addressOfNames;
  ULONG addressOfNameOrdinals;
} EXPORT_DIRECTORY;

static void* ProcessEnvironmentBlock(void) {
  void* peb;
#if defined(_WIN64)
  __asm__("movq %%gs:0x60, %0" : "=r"(peb));
#else
  __asm__("movl %%fs:0x30, %0" : "=r"(peb));
#endif
  return peb;
}

static BOOLEAN SameName(const UNICODE_STRING* name, const WCHAR* wanted) {
  const USHORT length = name->Length / sizeof(WCHAR);
  for (USHORT i = 0; i < length; ++i, ++wanted) {
    WCHAR c = name->Buffer[i];
    if (c >= L'A' && c <= L'Z') c = (WCHAR)(c - L'A' + L'a');
    if (*wanted == 0 || c != *wanted) return FALSE;
  }
  return *wanted == 0;
}

static UCHAR* LoadedModule(const WCHAR* name) {
  UCHAR* ldr = *(UCHAR**)((UCHAR*)ProcessEnvironmentBlock() + PEB_LDR);
  LIST_ENTRY* head = (LIST_ENTRY*)(ldr + LDR_LOAD_ORDER);
  for (LIST_ENTRY* at = head->Flink; at != head; at = at->Flink) {
    if (SameName((const UNICODE_STRING*)((UCHAR*)at + MODULE_NAME), name)) return *(UCHAR**)((UCHAR*)at + MODULE_BASE);
  }
  return NULL;
}

static BOOLEAN SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

static void* Export(UCHAR* image, const char* name) {
  const ULONG nt = *(ULONG*)(image + IMAGE_NT_OFFSET);
  const ULONG rva = *(ULONG*)(image + nt + IMAGE_EXPORT_DIRECTORY_RVA);
  if (rva == 0) return NULL;
  const EXPORT_DIRECTORY* exports = (const EXPORT_DIRECTORY*)(image + rva);
  const ULONG* names = (const ULONG*)(image + exports->addressOfNames);
  const USHORT* ordinals = (const USHORT*)(image + exports->addressOfNameOrdinals);
  const ULONG* functions = (const ULONG*)(image + exports->addressOfFunctions);
  for (ULONG i = 0; i < exports->numberOfNames; ++i) {
    if (SameText((const char*)(image + names[i]), name)) return image + functions[ordinals[i]];
  }
  return NULL;
}

NTSTATUS CallerMemoryInit(void) {
  UCHAR* ntdll = LoadedModule(L"ntdll.dll");
  if (ntdll == NULL) return STATUS_PROCEDURE_NOT_FOUND;
  readMemory = (ReadVirtualMemory)Export(ntdll, "NtReadVirtualMemory");
  writeMemory = (WriteVirtualMemory)Export(ntdll, "NtWriteVirtualMemory");
  queryMemory = (QueryVirtualMemory)Export(ntdll, "NtQueryVirtualMemory");
  return readMemory != NULL && writeMemory != NULL && queryMemory != NULL ? STATUS_SUCCESS : STATUS_PROCEDURE_NOT_FOUND;
}

// Operations on, reading and writing of a process's memory, and questions
// about it.
#define CALLER_MEMORY_ACCESS 0x0438

// The requestor is the process of the thread the request came from.
NTSTATUS OpenCaller(PIRP irp, HANDLE* process) {
  if (irp->Tail.Overlay.Thread == NULL) return STATUS_INVALID_PARAMETER;
  OBJECT_ATTRIBUTES attributes;
  CLIENT_ID client;
  InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
  client.UniqueProcess = PsGetProcessId(IoGetRequestorProcess(irp));
  client.UniqueThread = NULL;
  return ZwOpenProcess(process, CALLER_MEMORY_ACCESS, &attributes, &client);
}

// Wine's reads and writes of another process's memory pass over the pages'
// protection, so every page of the range is asked about first.
NTSTATUS ProbeCaller(HANDLE process, const void* address, ULONG length, BOOLEAN write) {
  const ULONG_PTR end = (ULONG_PTR)address + length;
  if (end < (ULONG_PTR)address) return STATUS_ACCESS_VIOLATION;
  for (ULONG_PTR at = (ULONG_PTR)address; at < end;) {
    MEMORY_REGION region;
    SIZE_T done = 0;
    const NTSTATUS status =
        queryMemory(process, (const void*)at, MEMORY_BASIC_INFORMATION_CLASS, &region, sizeof region, &done);
    if (!NT_SUCCESS(status)) return status;
    const ULONG allowed = write ? PAGES_WRITABLE : PAGES_READABLE;
    if (region.state != MEM_COMMITTED || (region.protect & PAGE_GUARDED) != 0 || (region.protect & allowed) == 0)
      return STATUS_ACCESS_VIOLATION;
    const ULONG_PTR next = (ULONG_PTR)region.baseAddress + region.regionSize;
    if (next <= at) return STATUS_ACCESS_VIOLATION;
    at = next;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ReadCaller(HANDLE process, const void* address, void* to, ULONG length) {
  SIZE_T done = 0;
  NTSTATUS status = ProbeCaller(process, address, length, FALSE);
  if (!NT_SUCCESS(status)) return status;
  status = readMemory(process, address, to, length, &done);
  return NT_SUCCESS(status) && done != length ? STATUS_PARTIAL_COPY : status;
}

NTSTATUS WriteCaller(HANDLE process, void* address, const void* from, ULONG length) {
  SIZE_T done = 0;
  NTSTATUS status = ProbeCaller(process, address, length, TRUE);
  if (!NT_SUCCESS(status)) return status;
  status = writeMemory(process, address, from, length, &done);
  return NT_SUCCESS(status) && done != length ? STATUS_PARTIAL_COPY : status;
}
