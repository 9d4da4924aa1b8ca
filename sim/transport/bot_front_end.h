// A token behind a USB mass-storage interface (disk, CD-ROM, or both). The
// host writes a command frame ('C', 16-bit big-endian length, APDU) with the
// vendor SCSI command FA 3A (data out) and reads the reply frame ('R',
// length, reply) with FA 08 (data in, up to 512 bytes); a read ends exactly at
// the end of the frame and may be repeated until the next command. Other
// commands end with CHECK CONDITION and ILLEGAL REQUEST sense data. Fault
// knobs and a record of every request serve tests of the host side.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/card/record_ring.h"
#include "sim/card/token.h"
#include "standin/device_bus.h"

namespace sim {

enum class BotInterface { kDisk, kCdRom };

// The first `count` requests of one kind fail with `error`.
struct BotFailFirst {
  int count = 0;
  DWORD error = ERROR_IO_DEVICE;
};

struct BotFaults {
  BotFailFirst write;  // FA 3A
  BotFailFirst read;   // FA 08
  // A read moves at most this many bytes of the frame (3: tag and length only).
  std::optional<uint32_t> cutReplyFrameTo;
  // A read moves every byte asked for, zeros behind the frame.
  bool fullReadTransfer = false;
  // Tag of the reply frame in place of 'R'.
  std::optional<uint8_t> replyTag;
  // The device leaves the bus as soon as a command frame has arrived.
  bool detachAfterCommand = false;
};

struct BotRequestRecord {
  std::vector<uint8_t> cdb;     // CdbLength bytes
  uint8_t targetId = 0;
  bool dataIn = false;          // direction: true for device to host
  uint32_t length = 0;          // transfer length asked for
  uint32_t timeoutSeconds = 0;
  DWORD result = ERROR_SUCCESS;  // or the error the request failed with
  uint8_t scsiStatus = 0;        // 0 GOOD, 2 CHECK CONDITION
  std::vector<uint8_t> data;     // bytes written by the host, or delivered to it
};

class BotFrontEnd : public standin::Device, public std::enable_shared_from_this<BotFrontEnd> {
 public:
  explicit BotFrontEnd(std::shared_ptr<Token> token);

  // Attaches the device under GUID_DEVINTERFACE_DISK or GUID_DEVINTERFACE_CDROM
  // at `path`, or at BotDevicePath(kind, instance), and returns the path. One
  // device may be attached under both classes. The object must be owned by a
  // shared_ptr.
  std::string Attach(BotInterface kind, const std::string& path);
  std::string Attach(BotInterface kind, unsigned instance = 1);
  // Takes every interface of the device off the bus; handles still open to
  // it fail from then on.
  void Detach();

  // Replaces the faults; the counts of failed requests start again from zero.
  void SetFaults(const BotFaults& faults);
  // The last kRecordCapacity requests, oldest first.
  std::vector<BotRequestRecord> Record() const;

  DWORD ScsiPassThrough(standin::ScsiRequest& request) override;

 private:
  // Each helper expects lock_ held.
  DWORD Handle(standin::ScsiRequest& request, BotRequestRecord& entry);
  void TakeCommand(const uint8_t* frame, uint32_t size);
  void DeliverReply(standin::ScsiRequest& request, BotRequestRecord& entry);
  void DetachLocked();

  const std::shared_ptr<Token> token_;
  mutable std::mutex lock_;
  BotFaults faults_;
  int writeCalls_ = 0;
  int readCalls_ = 0;
  std::vector<uint8_t> reply_;       // the token's last reply
  std::vector<uint8_t> replyFrame_;  // the last reply frame; empty before the first command
  std::vector<std::string> paths_;
  RecordRing<BotRequestRecord> record_;
  BotRequestRecord recorded_;  // the next record, built in buffers kept from one to the next
};

// A path in the form the system gives mass-storage interfaces, e.g.
// "\\?\usbstor#disk&ven_tovalex&prod_token&rev_1.00#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}".
std::string BotDevicePath(BotInterface kind, unsigned instance, const std::string& vendor = "tovalex");

}  // namespace sim
