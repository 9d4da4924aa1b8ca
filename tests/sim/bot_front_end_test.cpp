/*
 * Drives the simulated mass-storage token the way a Windows client would, by opening the attached
 * device path and sending SCSI pass-through requests. A command travels as a frame of tag 0x43, a
 * two-byte length with the high byte first, and the body; a separate data-in request then fetches
 * the reply frame, which bears tag 0x52. The fixture attaches and opens one disk before each test,
 * and Write and Read wrap the two commands that carry frames. The recording token shows which
 * bodies got past the framing, while the front end's own record shows each request as it arrived.
 */
#include "sim/transport/bot_front_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/recording_token.h"
#include "win32/kernel32.h"
#include "win32/ntddscsi.h"
#include "win32/setupapi.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testing_support::RecordingToken;

// The sense area shares one buffer with the request because SenseInfoOffset is counted from the
// start of the structure, so both must travel in the same call.
struct Block {
  SCSI_PASS_THROUGH_DIRECT sptd;
  ULONG filler;
  UCHAR sense[32];
};

// ok is the result of DeviceIoControl alone. A command the device refuses still has ok set and
// shows its refusal in scsiStatus and sense.
struct Outcome {
  bool ok = false;
  uint32_t transferred = 0;
  uint8_t scsiStatus = 0;
  Bytes sense;  // the first 18 bytes of the sense area
};

class BotFrontEndTest : public testing::Test {
 protected:
  void SetUp() override {
    // The last two bytes are the status word, so a reply frame around this announces length 4.
    token->reply = {0x01, 0x02, 0x90, 0x00};
    path = frontEnd->Attach(sim::BotInterface::kDisk);
    handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // The list of attached devices outlives the fixture. Emptying it keeps the counts in the next
    // test right.
    CloseHandle(handle);
    standin::DetachAllDevices();
  }

  // Sends one 16-byte CDB in which just the first two bytes are set; the data length goes in
  // DataTransferLength. The same block serves as input and output, so count, status and sense are
  // read back from it after the call.
  Outcome Request(uint8_t op1, uint8_t op2, bool dataIn, uint8_t* data, uint32_t length) {
    Block block;
    std::memset(&block, 0, sizeof block);
    block.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    block.sptd.CdbLength = 16;
    block.sptd.SenseInfoLength = 18;
    block.sptd.DataIn = dataIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    block.sptd.DataTransferLength = length;
    block.sptd.TimeOutValue = 6;
    block.sptd.DataBuffer = data;
    block.sptd.SenseInfoOffset = offsetof(Block, sense);
    block.sptd.Cdb[0] = op1;
    block.sptd.Cdb[1] = op2;
    DWORD returned = 0;
    Outcome outcome;
    outcome.ok = DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block,
                                 &returned, nullptr) != FALSE;
    // This field is used both ways: it goes in as the size offered and comes back as the bytes
    // moved, for example 512 in and 7 out.
    outcome.transferred = block.sptd.DataTransferLength;
    outcome.scsiStatus = block.sptd.ScsiStatus;
    outcome.sense.assign(block.sense, block.sense + 18);
    return outcome;
  }
  Outcome Write(Bytes frame) { return Request(0xFA, 0x3A, false, frame.data(), static_cast<uint32_t>(frame.size())); }
  // Offers 512 bytes and cuts the result to the count moved, so tests compare exact frames. With
  // no reply waiting the result is empty.
  Bytes Read() {
    uint8_t area[512] = {};
    const Outcome outcome = Request(0xFA, 0x08, true, area, sizeof area);
    EXPECT_TRUE(outcome.ok);
    return Bytes(area, area + outcome.transferred);
  }

  std::shared_ptr<RecordingToken> token = std::make_shared<RecordingToken>();
  // Must stay below token, since members are initialised in the order they are declared and this
  // one takes token.
  std::shared_ptr<sim::BotFrontEnd> frontEnd = std::make_shared<sim::BotFrontEnd>(token);
  std::string path;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(BotFrontEndTest, CarriesTheCommandAndEndsEachReadAtTheFrame) {
  EXPECT_TRUE(Read().empty());  // no command yet, no frame
  const Outcome written = Write({0x43, 0x00, 0x04, 0x00, 0xA4, 0x04, 0x00});
  EXPECT_TRUE(written.ok);
  EXPECT_EQ(written.transferred, 7u);
  EXPECT_EQ(token->received, (std::vector<Bytes>{{0x00, 0xA4, 0x04, 0x00}}));
  const Bytes frame = {0x52, 0x00, 0x04, 0x01, 0x02, 0x90, 0x00};
  EXPECT_EQ(Read(), frame);
  EXPECT_EQ(Read(), frame);  // read again until the next command

  const auto record = frontEnd->Record();
  // One read before the command, the write, and two reads after it.
  ASSERT_EQ(record.size(), 4u);
  Bytes writeCdb(16, 0);
  writeCdb[0] = 0xFA;
  writeCdb[1] = 0x3A;
  EXPECT_EQ(record[1].cdb, writeCdb);
  EXPECT_FALSE(record[1].dataIn);
  EXPECT_EQ(record[1].length, 7u);
  EXPECT_EQ(record[1].timeoutSeconds, 6u);
  EXPECT_EQ(record[1].data, (Bytes{0x43, 0x00, 0x04, 0x00, 0xA4, 0x04, 0x00}));
  EXPECT_TRUE(record[2].dataIn);
  // length is what the caller offered, while data holds just the bytes that moved.
  EXPECT_EQ(record[2].length, 512u);
  EXPECT_EQ(record[2].data, frame);
}

TEST_F(BotFrontEndTest, FramesItCannotTakeAreAnsweredWithWrongLength) {
  const Bytes badFrames[] = {
      {0x52, 0x00, 0x02, 0x00, 0xA4},  // another tag
      {0x43, 0x00, 0x05, 0x00, 0xA4, 0x04, 0x00},  // L says more than the frame holds
      {0x43, 0x00},  // shorter than the header
  };
  for (const Bytes& frame : badFrames) {
    // The request itself succeeds; the refusal comes in the next reply frame, as length 2 and
    // status 67 00.
    EXPECT_TRUE(Write(frame).ok);
    EXPECT_EQ(Read(), (Bytes{0x52, 0x00, 0x02, 0x67, 0x00}));
  }
  EXPECT_TRUE(token->received.empty());
}

// A refusal is SCSI status 2 (check condition) with fixed-format sense: 0x70 in byte 0, key 5
// (illegal request) in byte 2 and the additional code in byte 12. That code is 0x20 for an unknown
// operation and 0x24 for a wrong field in the CDB.
TEST_F(BotFrontEndTest, OtherCommandsEndWithIllegalRequest) {
  struct Case {
    uint8_t op1, op2;
    bool dataIn;
    uint8_t asc;
  };
  const Case cases[] = {
      {0x28, 0x00, true, 0x20},   // READ(10): not a command of this device
      {0xFA, 0x3A, true, 0x24},   // the command frame as data in
      {0xFA, 0x08, false, 0x24},  // the reply frame as data out
  };
  for (const Case& c : cases) {
    uint8_t area[16] = {0x43, 0x00, 0x00};
    const Outcome outcome = Request(c.op1, c.op2, c.dataIn, area, sizeof area);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.scsiStatus, 2);
    EXPECT_EQ(outcome.transferred, 0u);
    EXPECT_EQ(outcome.sense[0], 0x70);
    EXPECT_EQ(outcome.sense[2], 0x05);
    EXPECT_EQ(outcome.sense[12], c.asc);
  }
  EXPECT_TRUE(token->received.empty());
}

// Once the record is full each new request takes the place of the oldest,
// whole: a refused one keeps no data of the write it replaces.
TEST_F(BotFrontEndTest, AFullRecordKeepsEachNewRequestWhole) {
  // One write more than the capacity, so the record has already wrapped when the refused request
  // arrives.
  for (size_t i = 0; i <= sim::kRecordCapacity; ++i) ASSERT_TRUE(Write({0x43, 0x00, 0x04, 0x00, 0xA4, 0x04, 0x00}).ok);
  uint8_t area[16] = {};
  EXPECT_TRUE(Request(0x28, 0x00, true, area, sizeof area).ok);
  // The refused request leaves the reply to the last write in place.
  EXPECT_EQ(Read(), (Bytes{0x52, 0x00, 0x04, 0x01, 0x02, 0x90, 0x00}));

  const auto record = frontEnd->Record();
  ASSERT_EQ(record.size(), sim::kRecordCapacity);
  const sim::BotRequestRecord& refused = record[record.size() - 2];
  EXPECT_EQ(refused.cdb[0], 0x28);
  EXPECT_TRUE(refused.dataIn);
  EXPECT_EQ(refused.length, 16u);
  EXPECT_EQ(refused.scsiStatus, 2);
  EXPECT_TRUE(refused.data.empty());
  EXPECT_EQ(record.back().scsiStatus, 0);
  EXPECT_EQ(record.back().data, (Bytes{0x52, 0x00, 0x04, 0x01, 0x02, 0x90, 0x00}));
}

TEST_F(BotFrontEndTest, OneDeviceUnderBothClassesLeavesTheBusWhole) {
  EXPECT_EQ(path, "\\\\?\\usbstor#disk&ven_tovalex&prod_token&rev_1.00#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  const std::string cdrom = frontEnd->Attach(sim::BotInterface::kCdRom, 2);
  EXPECT_EQ(cdrom, "\\\\?\\usbstor#cdrom&ven_tovalex&prod_token&rev_1.00#0002#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
  const auto attached = standin::AttachedDevices();
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_EQ(std::memcmp(&attached[0].interfaceClass, &GUID_DEVINTERFACE_DISK, sizeof(GUID)), 0);
  EXPECT_EQ(std::memcmp(&attached[1].interfaceClass, &GUID_DEVINTERFACE_CDROM, sizeof(GUID)), 0);
  // Both entries lead to one device object, so a single Detach takes both away.
  EXPECT_EQ(attached[1].device, attached[0].device);

  frontEnd->Detach();
  EXPECT_TRUE(standin::AttachedDevices().empty());
  uint8_t area[512];
  // The handle from SetUp is still open, but requests through it now fail at the Win32 level
  // instead of with a SCSI status.
  EXPECT_FALSE(Request(0xFA, 0x08, true, area, sizeof area).ok);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

}  // namespace
