/*
 * Checks how DeviceIoControl carries a SCSI pass-through request to a device and its answer back.
 * The fixture attaches a ScsiProbe and fills in a valid block; a test then changes a few fields or
 * the probe's answer, sends the block, and compares what the probe received with what came back.
 * The test and the bus share the probe, so its fields can be set before a call and read after it.
 * Malformed calls have to fail before the probe is reached, which its call counter shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standin/device_bus.h"
#include "win32/kernel32.h"
#include "win32/ntddscsi.h"
#include "win32/setupapi.h"

namespace {

// Keeps what the stand-in decoded and answers as set up.
class ScsiProbe : public standin::Device {
 public:
  DWORD ScsiPassThrough(standin::ScsiRequest& request) override {
    // Everything that arrived is recorded before the error check, so a call told to fail still
    // counts and can be examined.
    ++calls;
    cdb.assign(request.cdb, request.cdb + request.cdbLength);
    targetId = request.targetId;
    dataIn = request.dataIn;
    // Only the pointer is kept, so that a test can see that the device works on the caller's own
    // buffer and not on a copy.
    data = request.data;
    dataLength = request.dataLength;
    timeoutSeconds = request.timeoutSeconds;
    if (error != ERROR_SUCCESS) return error;
    request.transferred = transferred;
    request.scsiStatus = scsiStatus;
    std::copy(sense.begin(), sense.end(), request.sense);
    // The probe reports its full sense length; cutting it to the caller's room is the job of the
    // DeviceIoControl side.
    request.senseLength = static_cast<uint32_t>(sense.size());
    return ERROR_SUCCESS;
  }

  // Answer.
  DWORD error = ERROR_SUCCESS;
  uint32_t transferred = 0;
  uint8_t scsiStatus = 0;
  std::vector<uint8_t> sense;
  // What arrived.
  int calls = 0;
  std::vector<uint8_t> cdb;
  uint8_t targetId = 0;
  bool dataIn = false;
  uint8_t* data = nullptr;
  uint32_t dataLength = 0;
  uint32_t timeoutSeconds = 0;
};

// The caller's block: the structure, a filler, a sense area.
struct Block {
  SCSI_PASS_THROUGH_DIRECT sptd;
  ULONG filler;
  // Twice the 16 bytes the request allows, so writing too much hits the canary and not foreign
  // memory.
  UCHAR sense[32];
};

constexpr char kPath[] = "\\\\?\\scsi#probe";
constexpr uint8_t kCanary = 0xEE;

// The members are public because the spoil functions of InvalidCall change them from outside the
// class.
class DeviceIoControlTest : public testing::Test {
 public:
  void SetUp() override {
    standin::AttachDevice(GUID_DEVINTERFACE_DISK, kPath, probe);
    handle = CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    std::memset(&block, 0, sizeof block);
    std::memset(block.sense, kCanary, sizeof block.sense);
    // The request made here is valid: a 16-byte CDB counting from 0xA0 to 0xAF, 512 bytes to read,
    // a 6-second timeout and 16 bytes for sense data. A refusal in a test therefore comes from the
    // one thing that test changes.
    SCSI_PASS_THROUGH_DIRECT& sptd = block.sptd;
    sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    sptd.TargetId = 1;
    sptd.CdbLength = 16;
    sptd.SenseInfoLength = 16;
    sptd.DataIn = SCSI_IOCTL_DATA_IN;
    sptd.DataTransferLength = sizeof data;
    sptd.TimeOutValue = 6;
    sptd.DataBuffer = data;
    sptd.SenseInfoOffset = offsetof(Block, sense);
    for (int i = 0; i < 16; ++i) sptd.Cdb[i] = static_cast<UCHAR>(0xA0 + i);
  }
  void TearDown() override {
    CloseHandle(handle);
    standin::DetachAllDevices();
  }

  // The same block is input and output, so the results overwrite the request: after a success
  // DataTransferLength is the number of bytes moved, and a second Send starts from that.
  BOOL Send() { return DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, inSize, &block, outSize, &returned, nullptr); }

  std::shared_ptr<ScsiProbe> probe = std::make_shared<ScsiProbe>();
  HANDLE handle = INVALID_HANDLE_VALUE;
  Block block;
  uint8_t data[512] = {};
  DWORD inSize = sizeof(Block);
  DWORD outSize = sizeof(Block);
  // Starts at a value no call here returns, so the 0 or the size checked later must have been
  // written by the call.
  DWORD returned = 0xFFFF;
};

TEST_F(DeviceIoControlTest, DecodesTheBlockAndWritesTheResultsBack) {
  probe->transferred = 36;
  probe->scsiStatus = 0;
  ASSERT_TRUE(Send());
  EXPECT_EQ(probe->calls, 1);
  std::vector<uint8_t> cdb(16);
  for (int i = 0; i < 16; ++i) cdb[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(probe->cdb, cdb);
  EXPECT_EQ(probe->targetId, 1);
  EXPECT_TRUE(probe->dataIn);
  EXPECT_EQ(probe->data, data);
  EXPECT_EQ(probe->dataLength, sizeof data);
  EXPECT_EQ(probe->timeoutSeconds, 6u);
  EXPECT_EQ(block.sptd.DataTransferLength, 36u);
  EXPECT_EQ(block.sptd.TimeOutValue, 6u);
  // Without sense data the returned size ends with the structure; the sense area is not counted.
  EXPECT_EQ(returned, sizeof(SCSI_PASS_THROUGH_DIRECT));
  EXPECT_EQ(block.sense[0], kCanary);  // no sense data, nothing written

  // This second call reuses the block as the first one left it, now with a transfer length of 36.
  block.sptd.DataIn = SCSI_IOCTL_DATA_OUT;
  block.sptd.CdbLength = 6;
  ASSERT_TRUE(Send());
  EXPECT_FALSE(probe->dataIn);
  EXPECT_EQ(probe->cdb.size(), 6u);
}

TEST_F(DeviceIoControlTest, ResultsGoToTheOutputBufferAndAreBoundedByTheRequest) {
  Block out;
  std::memset(&out, 0, sizeof out);
  std::memset(out.sense, kCanary, sizeof out.sense);
  probe->transferred = 4096;  // more than asked for
  probe->scsiStatus = 2;
  probe->sense.assign(18, 0x5A);  // more than the caller's 16
  ASSERT_TRUE(DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &out, sizeof out,
                              &returned, nullptr));
  // The device claimed 4096 bytes, but the caller asked for 512, so 512 is reported.
  EXPECT_EQ(out.sptd.DataTransferLength, sizeof data);
  EXPECT_EQ(out.sptd.ScsiStatus, 2);
  // The output block was zeroed before the call, so this pointer shows that the request's fields
  // are copied over along with the results.
  EXPECT_EQ(out.sptd.DataBuffer, static_cast<void*>(data));
  EXPECT_EQ(std::vector<uint8_t>(out.sense, out.sense + 16), std::vector<uint8_t>(16, 0x5A));
  EXPECT_EQ(out.sense[16], kCanary);
  // The 18 sense bytes are cut to 16, and the returned size runs to the end of those 16, including
  // the filler before them.
  EXPECT_EQ(returned, offsetof(Block, sense) + 16);
  EXPECT_EQ(block.sptd.DataTransferLength, sizeof data);  // the input block keeps its request
  EXPECT_EQ(block.sptd.ScsiStatus, 0);
}

TEST_F(DeviceIoControlTest, UnspecifiedDirectionMovesNoData) {
  block.sptd.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
  // The length has to be 0 here; with data to move, this direction is refused, as one of the
  // invalid calls shows.
  block.sptd.DataTransferLength = 0;
  probe->transferred = 8;
  ASSERT_TRUE(Send());
  // The block still points to a buffer, but the device gets none, and the 8 bytes it claims are
  // reported as 0.
  EXPECT_EQ(probe->data, nullptr);
  EXPECT_EQ(probe->dataLength, 0u);
  EXPECT_EQ(block.sptd.DataTransferLength, 0u);
}

struct InvalidCall {
  std::string name;
  std::function<void(DeviceIoControlTest&)> spoil;
  // Lets GoogleTest print a failing case by name; otherwise it would dump the bytes of the
  // structure.
  friend void PrintTo(const InvalidCall& c, std::ostream* os) { *os << c.name; }
};

class DeviceIoControlRefusalTest : public DeviceIoControlTest, public testing::WithParamInterface<InvalidCall> {};

TEST_P(DeviceIoControlRefusalTest, RefusesWithInvalidParameterBeforeTheDevice) {
  GetParam().spoil(*this);
  // Copied after the spoiling, so the comparison at the end shows only what the refused call
  // itself changed.
  const Block before = block;
  EXPECT_FALSE(Send());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(probe->calls, 0);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(std::memcmp(&before, &block, sizeof block), 0);
}

// Each case breaks one rule of the valid block. The unspecified direction is wrong because the
// length is still 512. SenseBeyondOutput leaves 15 bytes for 16. The wrapping offset is the subtle
// one: 0xFFFFFFF8 + 16 is 8 in 32 bits, which would pass a plain comparison with the buffer size.
// The case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Blocks, DeviceIoControlRefusalTest,
    testing::Values(
        InvalidCall{"LengthNotTheStructure", [](auto& t) { t.block.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT) + 4; }},
        InvalidCall{"InputTooSmall", [](auto& t) { t.inSize = sizeof(SCSI_PASS_THROUGH_DIRECT) - 1; }},
        InvalidCall{"OutputTooSmall", [](auto& t) { t.outSize = sizeof(SCSI_PASS_THROUGH_DIRECT) - 1; }},
        InvalidCall{"CdbLongerThan16", [](auto& t) { t.block.sptd.CdbLength = 17; }},
        InvalidCall{"UnknownDirection", [](auto& t) { t.block.sptd.DataIn = 3; }},
        InvalidCall{"UnspecifiedDirectionWithData", [](auto& t) { t.block.sptd.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED; }},
        InvalidCall{"NoDataBuffer", [](auto& t) { t.block.sptd.DataBuffer = nullptr; }},
        InvalidCall{"SenseBeyondOutput", [](auto& t) { t.outSize = offsetof(Block, sense) + 15; }},
        InvalidCall{"SenseInsideTheStructure", [](auto& t) { t.block.sptd.SenseInfoOffset = 8; }},
        InvalidCall{"SenseOffsetWrapsAround", [](auto& t) { t.block.sptd.SenseInfoOffset = 0xFFFFFFF8u; }}),
    [](const testing::TestParamInfo<InvalidCall>& info) { return info.param.name; });

TEST_F(DeviceIoControlTest, FailuresOfHandleCodeAndDevice) {
  struct Case {
    HANDLE handle;
    DWORD code;
    DWORD error;
  };
  // Its address stands for a handle that was never opened, and further down for an overlapped
  // structure.
  int dummy = 0;
  const Case cases[] = {
      {handle, 0x2D1400u, ERROR_INVALID_FUNCTION},  // another control code
      {&dummy, IOCTL_SCSI_PASS_THROUGH_DIRECT, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(DeviceIoControl(c.handle, c.code, &block, sizeof block, &block, sizeof block, &returned, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Synchronous calls only, and they must be able to report their size.
  EXPECT_FALSE(DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block,
                               nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block,
                               &returned, reinterpret_cast<LPOVERLAPPED>(&dummy)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(probe->calls, 0);

  probe->error = ERROR_IO_DEVICE;
  probe->transferred = 7;
  EXPECT_FALSE(Send());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
  // When the device fails, nothing is written back: the length stays at the requested 512, not the
  // probe's 7, and the returned size is 0.
  EXPECT_EQ(block.sptd.DataTransferLength, sizeof data);
  EXPECT_EQ(returned, 0u);

  standin::DetachDevice(kPath);
  EXPECT_FALSE(Send());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  // The count is still the one from the failed call above; after the detach the request no longer
  // reaches the probe.
  EXPECT_EQ(probe->calls, 1);
}

}  // namespace
