// TBotTSP: the provider for tokens that present themselves as USB mass
// storage (disk or CD-ROM interfaces whose path holds the vendor word). Each
// APDU travels in a command frame written with a vendor SCSI command; the
// reply frame is read back with another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "middleware/DTM/tsp_base.h"
#include "win32/types.h"

// The record behind a device handle of TBotTSP.
struct TBotDevice {
  HANDLE hFile = nullptr;
};

class TBotTSP : public TBaseTSP {
 public:
  TBotTSP();
  ~TBotTSP() override;

  bool Init() override;
  void Uninit() override;
  // Lists the disk interfaces first, then the CD-ROM interfaces. Paths of
  // MAX_PATH characters or more are skipped, never cut; a path that no
  // longer fits capacity ends the walk of its class.
  int32_t EnumDevice(char* names, size_t capacity) override;
  void* OpenDevice(const char* path) override;
  void CloseDevice(void* handle) override;
  // Up to 3 writes of the command frame (an APDU above 1024 bytes is cut to
  // its first 1024), then up to 6 reads of the reply frame. A reply frame is
  // accepted only when the read ended exactly at its end and its data fit
  // replyCapacity. Returns the reply length or -1.
  int32_t SendData(void* handle, const uint8_t* data, uint32_t length, uint8_t* reply,
                   uint32_t replyCapacity) override;

 private:
  int32_t EnumDeviceClass(char* names, size_t capacity, const GUID& classGuid);
};
