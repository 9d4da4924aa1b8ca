// Mass-storage tokens as devices of the Wine prefix: velmora_bot.sys serves
// root-enumerated devices with a CD-ROM or disk interface and forwards each
// SCSI pass-through request over the relay pipe, answered here by a test's
// own far end. The real Velmora.dll finds and reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <ntddscsi.h>
#include <setupapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scsi_answerer.h"
#include "sim/wine/relay/token_devices.h"
#include "library_check.h"
#include "sim/card/hex_text.h"

namespace {

using testing_support::windows::RunCheckKeyExist;

using testing_support::bot::ScsiReply;
using testing_support::bot::ScsiRequest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using sim::wine::BotTokenSettings;

constexpr char kInf[] = "velmora_bot.inf";  // beside the test program, with velmora_bot.sys
constexpr uint8_t kUntouched = 0xEE;
constexpr char kServerPath[] =
    "\\\\?\\usbstor#cdrom&ven_tovalex&prod_token&rev_1.00#0001#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";

// The block as the library hands it over: the header, a filler, the sense area.
struct PassThroughBlock {
  SCSI_PASS_THROUGH_DIRECT sptd;
  ULONG filler;
  UCHAR sense[32];
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A data buffer whose last byte ends a page: the next page is not there, so
// a transfer longer than the buffer runs into it.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size) : size_(size) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    page_ = system.dwPageSize;
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
    std::memset(base_, kUntouched, page_);
  }
  ~GuardedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
  uint8_t* Data() const { return base_ + page_ - size_; }
  // The whole first page: the buffer and the bytes before it.
  std::vector<uint8_t> Page() const { return {base_, base_ + page_}; }

 private:
  size_t size_;
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
};

class BotDevices : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Devices a stopped run left behind would come up again with the prefix.
    std::string error;
    for (const std::string& instance : sim::wine::TokenDevices()) sim::wine::RemoveTokenDevice(instance, error);
  }

  void SetUp() override {
    std::string error;
    answerer_ = testing_support::bot::ScsiAnswerer::Start(error);
    ASSERT_NE(answerer_, nullptr) << error;
  }

  void TearDown() override {
    std::string error;
    for (const std::string& instance : plugged_)
      EXPECT_TRUE(sim::wine::RemoveTokenDevice(instance, error)) << instance << ": " << error;
    answerer_.reset();
  }

  // Adds the device and returns its interface path. The driver host brings
  // the device up on its own threads: a bounded wait for its interface, the
  // only wait of these tests.
  std::string Plug(const BotTokenSettings& settings) {
    std::string error;
    const std::string instance = sim::wine::AddBotTokenDevice(kInf, settings, error);
    EXPECT_NE(instance, "") << error;
    if (instance.empty()) return "";
    plugged_.push_back(instance);
    for (int i = 0; i < 500; ++i) {
      const std::vector<std::string> paths = sim::wine::BotInterfaces(instance);
      if (!paths.empty()) return paths.front();
      Sleep(10);
    }
    ADD_FAILURE() << instance << " presents no interface";
    return "";
  }

  // Opens the device as the library does.
  HANDLE Open(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path << ": error " << GetLastError();
    return h;
  }

  std::unique_ptr<testing_support::bot::ScsiAnswerer> answerer_;
  std::vector<std::string> plugged_;
};

PassThroughBlock Block(UCHAR direction, void* data, ULONG length, std::vector<UCHAR> cdb) {
  PassThroughBlock block;
  std::memset(&block, 0, sizeof block);
  block.sptd.Length = sizeof block.sptd;
  block.sptd.TargetId = 1;
  block.sptd.CdbLength = static_cast<UCHAR>(cdb.size());
  block.sptd.SenseInfoLength = 16;
  block.sptd.DataIn = direction;
  block.sptd.DataTransferLength = length;
  block.sptd.TimeOutValue = 6;
  block.sptd.DataBuffer = data;
  block.sptd.SenseInfoOffset = offsetof(PassThroughBlock, sense);
  std::copy(cdb.begin(), cdb.end(), block.sptd.Cdb);
  return block;
}

// DeviceIoControl's answer: 0 on success, else its last error.
DWORD PassThrough(HANDLE h, PassThroughBlock& block, DWORD* returned) {
  *returned = 0;
  if (DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block, returned, nullptr))
    return 0;
  return GetLastError();
}

// --- the device and its interface -------------------------------------------

struct InterfaceCase {
  const char* name;
  bool disk;
  const GUID* listed;
  const GUID* notListed;
};

void PrintTo(const InterfaceCase& c, std::ostream* out) { *out << c.name; }

class Interface : public BotDevices, public testing::WithParamInterface<InterfaceCase> {};

TEST_P(Interface, IsListedUnderItsClassWithTheVendorWordInItsPath) {
  BotTokenSettings settings;
  settings.disk = GetParam().disk;
  const std::string path = Plug(settings);
  ASSERT_NE(path, "");
  EXPECT_THAT(Lower(path), HasSubstr("tovalex"));
  const std::vector<std::string> listed = sim::wine::InterfacePaths(*GetParam().listed);
  EXPECT_NE(std::find(listed.begin(), listed.end(), path), listed.end());
  const std::vector<std::string> other = sim::wine::InterfacePaths(*GetParam().notListed);
  EXPECT_EQ(std::find(other.begin(), other.end(), path), other.end());
}

INSTANTIATE_TEST_SUITE_P(
    Classes, Interface,
    testing::Values(InterfaceCase{"cdrom", false, &GUID_DEVINTERFACE_CDROM, &GUID_DEVINTERFACE_DISK},
                    InterfaceCase{"disk", true, &GUID_DEVINTERFACE_DISK, &GUID_DEVINTERFACE_CDROM}),
    [](const testing::TestParamInfo<InterfaceCase>& info) { return std::string(info.param.name); });

TEST_F(BotDevices, AVendorOrProductThatWouldBreakThePathIsRefused) {
  for (const char* word : {"", "Tova#lex", "Tova\\lex", "Tova lex"}) {
    BotTokenSettings settings;
    settings.vendor = word;
    std::string error;
    EXPECT_EQ(sim::wine::AddBotTokenDevice(kInf, settings, error), "") << word;
    EXPECT_THAT(error, HasSubstr("vendor and product")) << word;
  }
  EXPECT_THAT(sim::wine::TokenDevices(), IsEmpty());
}

TEST_F(BotDevices, TheServersPathGivesVendorAndProductAndAPathWithoutThemIsRefused) {
  const BotTokenSettings fromList = sim::wine::BotSettingsForServerDevice(9, true, kServerPath);
  EXPECT_EQ(fromList.device, 9);
  EXPECT_TRUE(fromList.disk);
  EXPECT_EQ(fromList.vendor, "tovalex");
  EXPECT_EQ(fromList.product, "token");

  const BotTokenSettings bare = sim::wine::BotSettingsForServerDevice(1, false, "\\\\?\\tovalex-token");
  EXPECT_EQ(bare.vendor, "");
  std::string error;
  EXPECT_EQ(sim::wine::AddBotTokenDevice(kInf, bare, error), "");
  EXPECT_THAT(error, HasSubstr("vendor and product"));
}

// --- data both ways through the caller's buffer --------------------------------

TEST_F(BotDevices, ForwardsTheCommandWithItsDataOutAndTakesTheDataInStatusAndSenseBack) {
  BotTokenSettings settings;
  settings.device = 0x0207;
  const std::string path = Plug(settings);
  ASSERT_NE(path, "");
  HANDLE h = Open(path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  const std::vector<uint8_t> sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0x11, 0x22};
  answerer_->SetAnswer([&](const ScsiRequest& request) {
    if (!request.dataIn) return ScsiReply(0, 0, request.length, {}, {});
    return ScsiReply(0, 0x02, 5, sense, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
  });

  uint8_t out[7] = {0x43, 0x00, 0x04, 0x00, 0xA4, 0x00, 0x00};
  PassThroughBlock write = Block(SCSI_IOCTL_DATA_OUT, out, sizeof out, {0xFA, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  write.sptd.TimeOutValue = 60;
  DWORD returned = 0;
  EXPECT_EQ(PassThrough(h, write, &returned), 0u);
  EXPECT_EQ(returned, sizeof write.sptd);
  EXPECT_EQ(write.sptd.DataTransferLength, sizeof out);
  EXPECT_EQ(write.sptd.ScsiStatus, 0);

  GuardedBuffer in(512);
  PassThroughBlock read = Block(SCSI_IOCTL_DATA_IN, in.Data(), 512, {0xFA, 0x08});
  std::memset(read.sense, kUntouched, sizeof read.sense);
  EXPECT_EQ(PassThrough(h, read, &returned), 0u);
  EXPECT_EQ(read.sptd.DataTransferLength, 5u);
  EXPECT_EQ(read.sptd.ScsiStatus, 0x02);
  // Sense data up to the caller's SenseInfoLength, nothing behind it.
  EXPECT_EQ(returned, offsetof(PassThroughBlock, sense) + 16);
  EXPECT_EQ(std::vector<uint8_t>(read.sense, read.sense + 16), std::vector<uint8_t>(sense.begin(), sense.begin() + 16));
  EXPECT_EQ(read.sense[16], kUntouched);
  std::vector<uint8_t> expected(512, kUntouched);
  std::copy_n(std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5}.begin(), 5, expected.begin());
  EXPECT_EQ(std::vector<uint8_t>(in.Data(), in.Data() + 512), expected);
  CloseHandle(h);

  const std::vector<ScsiRequest> requests = answerer_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].device, 0x0207);
  EXPECT_EQ(requests[0].target, 1);
  EXPECT_FALSE(requests[0].dataIn);
  EXPECT_EQ(requests[0].length, sizeof out);
  EXPECT_EQ(requests[0].timeoutSeconds, 60u);
  EXPECT_THAT(requests[0].cdb, ElementsAre(0xFA, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(requests[0].dataOut, std::vector<uint8_t>(out, out + sizeof out));
  EXPECT_TRUE(requests[1].dataIn);
  EXPECT_EQ(requests[1].length, 512u);
  EXPECT_THAT(requests[1].cdb, ElementsAre(0xFA, 0x08));
  EXPECT_THAT(requests[1].dataOut, IsEmpty());
}

// --- the bounds of every length the caller gave ------------------------------------

// The caller asks for kAsked bytes. A transfer longer than the buffer runs
// into the missing page behind it; every other case has memory of the
// caller's behind the bytes asked for, which must stay as it was.
struct BoundsCase {
  const char* name;
  UCHAR direction;
  ULONG beyondBuffer;          // transfer bytes behind the end of the caller's buffer
  std::vector<uint8_t> reply;  // the whole reply message; empty: a message of length 0
  DWORD error;
  bool reachesServer;
};

void PrintTo(const BoundsCase& c, std::ostream* out) { *out << c.name; }

class Bounds : public BotDevices, public testing::WithParamInterface<BoundsCase> {};

constexpr ULONG kAsked = 8;
constexpr ULONG kSpare = 16;

TEST_P(Bounds, FailsAndWritesNothingOutsideTheCallersBuffers) {
  const BoundsCase& c = GetParam();
  const std::string path = Plug({});
  ASSERT_NE(path, "");
  HANDLE h = Open(path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  answerer_->SetAnswer([&](const ScsiRequest&) { return c.reply; });

  GuardedBuffer buffer(c.beyondBuffer > 0 ? kAsked : kAsked + kSpare);
  PassThroughBlock block = Block(c.direction, buffer.Data(), kAsked + c.beyondBuffer,
                                 {0xFA, static_cast<UCHAR>(c.direction == SCSI_IOCTL_DATA_IN ? 0x08 : 0x3A)});
  std::memset(block.sense, kUntouched, sizeof block.sense);
  const std::vector<uint8_t> before = buffer.Page();
  DWORD returned = 0;
  EXPECT_EQ(PassThrough(h, block, &returned), c.error);
  CloseHandle(h);

  EXPECT_EQ(buffer.Page(), before);
  EXPECT_EQ(std::count(block.sense, block.sense + sizeof block.sense, kUntouched), 32);
  EXPECT_EQ(answerer_->Requests().size(), c.reachesServer ? 1u : 0u);
}

const std::vector<uint8_t> kSense = {0x70, 0, 0x05};
const std::vector<uint8_t> kNine = std::vector<uint8_t>(9, 0x5A);

std::vector<uint8_t> Truncated(std::vector<uint8_t> message, size_t cut) {
  message.resize(message.size() - cut);
  return message;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Bounds,
    testing::Values(
        BoundsCase{"data_out_longer_than_the_buffer", SCSI_IOCTL_DATA_OUT, 16, ScsiReply(0, 0, 24, {}, {}),
                   ERROR_IO_DEVICE, false},
        BoundsCase{"data_in_longer_than_the_buffer", SCSI_IOCTL_DATA_IN, 16, ScsiReply(0, 0, 3, {}, {1, 2, 3}),
                   ERROR_IO_DEVICE, false},
        BoundsCase{"more_data_in_than_asked", SCSI_IOCTL_DATA_IN, 0, ScsiReply(0, 0, 9, {}, kNine), ERROR_IO_DEVICE,
                   true},
        BoundsCase{"more_moved_than_asked", SCSI_IOCTL_DATA_OUT, 0, ScsiReply(0, 0, 9, {}, {}), ERROR_IO_DEVICE, true},
        BoundsCase{"data_in_to_a_data_out_command", SCSI_IOCTL_DATA_OUT, 0, ScsiReply(0, 0, 3, {}, {1, 2, 3}),
                   ERROR_IO_DEVICE, true},
        BoundsCase{"fewer_data_bytes_than_moved", SCSI_IOCTL_DATA_IN, 0, ScsiReply(0, 0, 4, {}, {1, 2, 3}),
                   ERROR_IO_DEVICE, true},
        BoundsCase{"sense_longer_than_32", SCSI_IOCTL_DATA_IN, 0,
                   ScsiReply(0, 2, 0, std::vector<uint8_t>(33, 0x70), {}), ERROR_IO_DEVICE, true},
        BoundsCase{"sense_count_past_the_end", SCSI_IOCTL_DATA_IN, 0, Truncated(ScsiReply(0, 2, 0, kSense, {}), 1),
                   ERROR_IO_DEVICE, true},
        BoundsCase{"body_cut_inside_the_head", SCSI_IOCTL_DATA_IN, 0, Truncated(ScsiReply(0, 0, 0, {}, {}), 3),
                   ERROR_IO_DEVICE, true},
        BoundsCase{"empty_message", SCSI_IOCTL_DATA_IN, 0, {}, ERROR_IO_DEVICE, true},
        BoundsCase{"another_reply_type", SCSI_IOCTL_DATA_IN, 0, {0x81, 1, 0, 0, 0, 0, 0}, ERROR_IO_DEVICE, true},
        BoundsCase{"error_message", SCSI_IOCTL_DATA_IN, 0, {0x7F, 7, 0, 2, 0, 'n', 'o'}, ERROR_IO_DEVICE, true},
        BoundsCase{"the_devices_error", SCSI_IOCTL_DATA_IN, 0, ScsiReply(ERROR_DEVICE_NOT_CONNECTED, 0, 0, {}, {}),
                   ERROR_DEVICE_NOT_CONNECTED, true}),
    [](const testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

TEST_F(BotDevices, ABlockOutsideItsBuffersOrTheServersLimitsIsRefusedUnsent) {
  const std::string path = Plug({});
  ASSERT_NE(path, "");
  HANDLE h = Open(path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  answerer_->SetAnswer([](const ScsiRequest&) { return ScsiReply(0, 0, 0, {}, {}); });
  uint8_t data[16] = {};
  struct Fault {
    const char* name;
    void (*apply)(PassThroughBlock&);
    DWORD outSize;
  };
  for (const Fault& fault : std::vector<Fault>{
           {"sense area behind the output buffer", [](PassThroughBlock&) {}, sizeof(SCSI_PASS_THROUGH_DIRECT) + 8},
           {"transfer above 65535", [](PassThroughBlock& b) { b.sptd.DataTransferLength = 0x10000; },
            sizeof(PassThroughBlock)},
           {"no CDB", [](PassThroughBlock& b) { b.sptd.CdbLength = 0; }, sizeof(PassThroughBlock)},
           {"CDB over 16 bytes", [](PassThroughBlock& b) { b.sptd.CdbLength = 17; }, sizeof(PassThroughBlock)},
           {"no data buffer", [](PassThroughBlock& b) { b.sptd.DataBuffer = nullptr; }, sizeof(PassThroughBlock)}}) {
    PassThroughBlock block = Block(SCSI_IOCTL_DATA_IN, data, sizeof data, {0xFA, 0x08});
    fault.apply(block);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, fault.outSize,
                                 &returned, nullptr))
        << fault.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << fault.name;
  }
  CloseHandle(h);
  EXPECT_THAT(answerer_->Requests(), IsEmpty());
}

// --- the real library against a CD-ROM token -----------------------------------

struct KeyCheckCase {
  const char* name;
  uint16_t selectStatus;
  int32_t answer;
  size_t commands;  // APDUs the token ran
};

void PrintTo(const KeyCheckCase& c, std::ostream* out) { *out << c.name; }

class KeyCheck : public BotDevices, public testing::WithParamInterface<KeyCheckCase> {};

TEST_P(KeyCheck, AnswersFromTheTokensReplies) {
  testing_support::bot::KeyCheckCardConfig config;
  config.selectStatus = GetParam().selectStatus;
  testing_support::bot::KeyCheckScsiToken token(config);
  answerer_->SetAnswer([&](const ScsiRequest& request) { return token.Answer(request); });
  // As the server's list names the device.
  ASSERT_NE(Plug(sim::wine::BotSettingsForServerDevice(3, false, kServerPath)), "");

  EXPECT_EQ(RunCheckKeyExist(), GetParam().answer);
  // The command frames the library wrote, each followed by a read of its reply.
  std::vector<std::string> commands;
  bool replyRead = true;
  for (const ScsiRequest& r : answerer_->Requests()) {
    EXPECT_EQ(r.device, 3);
    if (!r.dataIn) {
      EXPECT_TRUE(replyRead);
      commands.push_back(sim::ToHex(r.dataOut));
    }
    replyRead = r.dataIn;
  }
  EXPECT_TRUE(replyRead);
  const std::vector<std::string> all = {
      "43000780320002000"
      "0FF",
      "4300078032000200002"
      "0",
      "430009"
      "00A40000000002DF01",
      "430009"
      "00A400000000020001",
      "430007"
      "00B0000000004C"};
  EXPECT_EQ(commands, std::vector<std::string>(all.begin(), all.begin() + static_cast<ptrdiff_t>(GetParam().commands)));
}

INSTANTIATE_TEST_SUITE_P(Tokens, KeyCheck,
                         testing::Values(KeyCheckCase{"present", 0x9000, 1, 5},
                                         KeyCheckCase{"failing_select", 0x6A82, 0, 3}),
                         [](const testing::TestParamInfo<KeyCheckCase>& info) { return std::string(info.param.name); });

TEST_F(BotDevices, UnpluggingRemovesTheInterfaceAndTheLibraryNoLongerFindsIt) {
  testing_support::bot::KeyCheckScsiToken token({});
  answerer_->SetAnswer([&](const ScsiRequest& request) { return token.Answer(request); });
  ASSERT_NE(Plug({}), "");
  const std::string instance = plugged_.front();
  EXPECT_EQ(RunCheckKeyExist(), 1);

  std::string error;
  EXPECT_TRUE(sim::wine::RemoveTokenDevice(instance, error)) << error;
  plugged_.clear();
  EXPECT_THAT(sim::wine::BotInterfaces(instance), IsEmpty());
  EXPECT_THAT(sim::wine::TokenDevices(), IsEmpty());
  const size_t requests = answerer_->Requests().size();
  EXPECT_EQ(RunCheckKeyExist(), 0);
  EXPECT_EQ(answerer_->Requests().size(), requests);
}

TEST_F(BotDevices, WithoutTheRelayEveryTransferFailsAndTheCheckAnswers0) {
  const std::string path = Plug({});
  ASSERT_NE(path, "");
  answerer_.reset();
  HANDLE h = Open(path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint8_t out[3] = {0x43, 0, 0};
  PassThroughBlock write = Block(SCSI_IOCTL_DATA_OUT, out, sizeof out, {0xFA, 0x3A});
  DWORD returned = 0;
  EXPECT_EQ(PassThrough(h, write, &returned), static_cast<DWORD>(ERROR_IO_DEVICE));
  CloseHandle(h);
  EXPECT_EQ(RunCheckKeyExist(), 0);
}

TEST_F(BotDevices, ADeviceWithoutTheVendorWordIsNotSpokenTo) {
  testing_support::bot::KeyCheckScsiToken token({});
  answerer_->SetAnswer([&](const ScsiRequest& request) { return token.Answer(request); });
  BotTokenSettings foreign;
  foreign.vendor = "Other";
  ASSERT_NE(Plug(foreign), "");

  EXPECT_EQ(RunCheckKeyExist(), 0);
  EXPECT_THAT(answerer_->Requests(), IsEmpty());
}

}  // namespace
