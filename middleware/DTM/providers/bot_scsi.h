// One vendor SCSI transfer of the mass-storage provider: the pass-through
// request block and SendCmd_BotU, which hands it to the device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "middleware/DTM/providers/token_frame.h"
#include "win32/ntddscsi.h"
#include "win32/types.h"

// Bytes asked for by one reply read; the buffer of a read must hold them.
inline constexpr uint32_t kBotReadSize = 512;

// The block handed to DeviceIoControl as input and output buffer: the
// pass-through structure, a filler and the sense area.
struct TBotScsiRequest {
  SCSI_PASS_THROUGH_DIRECT sptd;
  ULONG ulFiller;
  UCHAR abSense[32];
};

// The 32-bit system's layout, which the device driver reads.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TBotScsiRequest) == 80);
static_assert(offsetof(TBotScsiRequest, sptd) == 0);
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Length) == 0);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == 2);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, PathId) == 3);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TargetId) == 4);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Lun) == 5);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == 6);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == 7);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 28);
static_assert(sizeof(((SCSI_PASS_THROUGH_DIRECT*)nullptr)->Cdb) == 16);
static_assert(offsetof(TBotScsiRequest, ulFiller) == 44);
static_assert(offsetof(TBotScsiRequest, abSense) == 48);
#else
// The 64-bit block keeps the fields in the same order with a native pointer.
static_assert(sizeof(((SCSI_PASS_THROUGH_DIRECT*)nullptr)->DataBuffer) == sizeof(void*));
static_assert(offsetof(TBotScsiRequest, ulFiller) == sizeof(SCSI_PASS_THROUGH_DIRECT));
static_assert(offsetof(TBotScsiRequest, abSense) == sizeof(SCSI_PASS_THROUGH_DIRECT) + sizeof(ULONG));
#endif

// One pass-through transfer on hFile. WRITEBUF_FLG writes the *length bytes of
// buffer (the command frame); READBUF_FLG reads up to kBotReadSize bytes into
// buffer. Stores the bytes read, or 0 after a write, through length. True
// when the device control request succeeded.
bool SendCmd_BotU(HANDLE hFile, uint8_t direction, uint8_t* buffer, uint32_t* length);
