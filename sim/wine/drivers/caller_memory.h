// The memory of the process that sent a request. Wine runs kernel drivers in
// a process of their own (its driver host), so a pointer that a request
// carries into its caller's memory is another process's address here. The
// bytes move with ntdll's virtual-memory calls on the requestor process.
// The driver host refuses a driver that imports ntdll, so the calls are
// looked up at load time in the ntdll that this process has loaded.
#pragma once

#include <ddk/wdm.h>

// Finds the calls; STATUS_PROCEDURE_NOT_FOUND when they are missing.
NTSTATUS CallerMemoryInit(void);

// A handle to the process that sent irp, for the calls below; close it with
// ZwClose.
NTSTATUS OpenCaller(PIRP irp, HANDLE* process);

// STATUS_SUCCESS when every page of [address, address + length) is
// committed and open to reading (or writing) in the process.
NTSTATUS ProbeCaller(HANDLE process, const void* address, ULONG length, BOOLEAN write);

// Each probes the range, then moves exactly length bytes or fails; nothing
// outside [address, address + length) is touched.
NTSTATUS ReadCaller(HANDLE process, const void* address, void* to, ULONG length);
NTSTATUS WriteCaller(HANDLE process, void* address, const void* from, ULONG length);
