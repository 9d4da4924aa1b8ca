/*
 * Drives the simulated HID token through the Win32 file calls and the HidD functions on an opened
 * device path. A report is the report ID 0, then a frame of tag, two-byte length and body, then
 * zeros up to the report length. Each test calls Plug first, because it creates the front end with
 * that test's report lengths and opens the handle the other helpers use. Those helpers return a
 * Win32 error code, the recording token shows which bodies reached the card side, and the front
 * end's record lists the calls in order.
 */
#include "sim/transport/hid_front_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/hid_report.h"
#include "support/recording_token.h"
#include "win32/hid.h"
#include "win32/kernel32.h"
#include "win32/setupapi.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testing_support::RecordingToken;
using testing_support::Report;

// Tag 0x43, length 4 and a four-byte body. With the report ID in front it takes 8 bytes, so it
// fits the smallest report used here, which has 9.
const Bytes kSelectFrame = {0x43, 0x00, 0x04, 0x00, 0xA4, 0x04, 0x00};

class HidFrontEndTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // handle_ stays null until Plug runs, since plugging is left to the test body.
    if (handle_ != nullptr) CloseHandle(handle_);
    standin::DetachAllDevices();
  }

  void Plug(const sim::HidConfig& config) {
    front_ = std::make_shared<sim::HidFrontEnd>(token_, config);
    // The 1 is the instance number and shows up in the device path as #1#.
    path_ = front_->Attach(1);
    handle_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
  }

  // Takes a copy, so tests can pass temporaries. GetLastError is asked straight after the failed
  // call, before another call can change it; the byte count is there because WriteFile requires it
  // when no OVERLAPPED is given.
  DWORD Write(Bytes report) {
    DWORD n = 0;
    return WriteFile(handle_, report.data(), static_cast<DWORD>(report.size()), &n, nullptr) ? ERROR_SUCCESS
                                                                                             : GetLastError();
  }
  // The size of the vector is the length asked for, so a test picks a wrong length by sizing its
  // buffer.
  DWORD Read(Bytes& report) {
    DWORD n = 0;
    return ReadFile(handle_, report.data(), static_cast<DWORD>(report.size()), &n, nullptr) ? ERROR_SUCCESS
                                                                                            : GetLastError();
  }
  DWORD SetFeature(Bytes report) {
    return HidD_SetFeature(handle_, report.data(), static_cast<ULONG>(report.size())) ? ERROR_SUCCESS
                                                                                      : GetLastError();
  }
  // The first byte goes in as the report ID and the whole buffer comes back as the report. Callers
  // that reuse a buffer rely on the ID still being 0 after a good call.
  DWORD GetFeature(Bytes& report) {
    return HidD_GetFeature(handle_, report.data(), static_cast<ULONG>(report.size())) ? ERROR_SUCCESS
                                                                                      : GetLastError();
  }

  // Unless a test changes its reply it answers 90 00, so the reply frames expected below announce
  // length 2.
  std::shared_ptr<RecordingToken> token_ = std::make_shared<RecordingToken>();
  std::shared_ptr<sim::HidFrontEnd> front_;
  std::string path_;
  HANDLE handle_ = nullptr;
};

TEST_F(HidFrontEndTest, AttachesUnderTheHidClassWithItsIdentity) {
  sim::HidConfig config = sim::InputOutputReports(65);
  config.vendorId = 0x1234;
  config.productId = 0xABCD;
  config.versionNumber = 0x0200;
  Plug(config);
  // Vendor and product ID appear as four lower-case hex digits, and the path ends with the GUID of
  // the HID interface class.
  EXPECT_EQ(path_, "\\\\?\\hid#vid_1234&pid_abcd#1#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  const auto attached = standin::AttachedDevices();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(std::memcmp(&attached[0].interfaceClass, &GUID_DEVINTERFACE_HID, sizeof(GUID)), 0);
  HIDD_ATTRIBUTES attributes{};
  ASSERT_TRUE(HidD_GetAttributes(handle_, &attributes));
  EXPECT_EQ(attributes.VendorID, 0x1234);
  EXPECT_EQ(attributes.ProductID, 0xABCD);
  EXPECT_EQ(attributes.VersionNumber, 0x0200);
  // A second front end, built without a configuration and not attached, is asked directly to show
  // the default identity. It overwrites the attributes filled above.
  EXPECT_EQ(sim::HidFrontEnd(token_).GetHidAttributes(&attributes), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(attributes.VendorID, velmora::provisioned::kTokenVendorId);
}

TEST_F(HidFrontEndTest, InputAndOutputReportsCarryOneFrameEachWay) {
  Plug(sim::InputOutputReports(65));
  ASSERT_EQ(Write(Report(65, kSelectFrame)), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(token_->received.size(), 1u);
  EXPECT_EQ(token_->received[0], (Bytes{0x00, 0xA4, 0x04, 0x00}));
  // Filled with 0xEE so that the comparison also proves that the rest of the report is written as
  // zeros.
  Bytes in(65, 0xEE);
  ASSERT_EQ(Read(in), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(in, Report(65, {0x52, 0x00, 0x02, 0x90, 0x00}));
  // One reply per command: a second read has nothing to wait for.
  EXPECT_EQ(Read(in), static_cast<DWORD>(ERROR_IO_DEVICE));

  const auto record = front_->Record();
  // The failed second read is recorded as well, with its error as the result.
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[0].transfer, sim::HidTransfer::kWrite);
  EXPECT_EQ(record[0].report, Report(65, kSelectFrame));
  EXPECT_EQ(record[1].transfer, sim::HidTransfer::kRead);
  EXPECT_EQ(record[1].report, Report(65, {0x52, 0x00, 0x02, 0x90, 0x00}));
  EXPECT_EQ(record[2].result, static_cast<DWORD>(ERROR_IO_DEVICE));
}

TEST_F(HidFrontEndTest, FeatureReportsAnswerWithoutTheTagUntilTheReplyIsReady) {
  Plug(sim::FeatureReportsOnly(33));
  sim::HidFaults faults;
  // Two polls after the command return zeros, the third brings the reply, and the fourth returns
  // zeros again because the reply has been handed out.
  faults.pollsBeforeReply = 2;
  front_->SetFaults(faults);
  Bytes in = Report(33, Bytes(32, 0xEE));  // report ID 0, stale bytes behind it
  EXPECT_EQ(GetFeature(in), static_cast<DWORD>(ERROR_SUCCESS));  // no command yet
  EXPECT_EQ(in, Bytes(33, 0));
  ASSERT_EQ(SetFeature(Report(33, kSelectFrame)), static_cast<DWORD>(ERROR_SUCCESS));
  for (int poll = 0; poll < 2; ++poll) {
    ASSERT_EQ(GetFeature(in), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(in, Bytes(33, 0));
  }
  ASSERT_EQ(GetFeature(in), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(in, Report(33, {0x52, 0x00, 0x02, 0x90, 0x00}));
  ASSERT_EQ(GetFeature(in), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(in, Bytes(33, 0));
  // One poll before the command, the command, two empty polls, the reply and one poll after it.
  EXPECT_EQ(front_->Record().size(), 6u);
}

// Once the record is full each new report takes the place of the oldest,
// whole: a failed call keeps no bytes of the report it replaces.
TEST_F(HidFrontEndTest, AFullRecordKeepsEachNewReportWhole) {
  Plug(sim::FeatureReportsOnly(33));
  // One report more than the capacity, so the oldest entry has already been replaced when the
  // failing call comes.
  for (size_t i = 0; i <= sim::kRecordCapacity; ++i)
    ASSERT_EQ(SetFeature(Report(33, kSelectFrame)), static_cast<DWORD>(ERROR_SUCCESS));
  Bytes withReportId(33, 0);
  // Reports go under ID 0 here, so any other value in the first byte is an invalid parameter.
  withReportId[0] = 1;
  EXPECT_EQ(GetFeature(withReportId), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Bytes in(33, 0);
  // The refused call did not use up the reply; this one still gets it.
  ASSERT_EQ(GetFeature(in), static_cast<DWORD>(ERROR_SUCCESS));

  const auto record = front_->Record();
  ASSERT_EQ(record.size(), sim::kRecordCapacity);
  // Counted from the end: the last command, the refused call, then the call that brought the
  // reply.
  EXPECT_EQ(record[record.size() - 3].transfer, sim::HidTransfer::kSetFeature);
  EXPECT_EQ(record[record.size() - 3].report, Report(33, kSelectFrame));
  EXPECT_EQ(record[record.size() - 2].transfer, sim::HidTransfer::kGetFeature);
  EXPECT_EQ(record[record.size() - 2].result, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(record[record.size() - 2].report.empty());
  EXPECT_EQ(record.back().report, Report(33, {0x52, 0x00, 0x02, 0x90, 0x00}));
  EXPECT_EQ(in, record.back().report);
}

TEST_F(HidFrontEndTest, ReportsOfAnotherLengthAreRefused) {
  sim::HidConfig config = sim::InputOutputReports(65);
  // Input stays at 65 while output is 64 and feature is 9, so a length that is right for one kind
  // is wrong for another.
  config.outputReportLength = 64;
  config.featureReportLength = 9;
  Plug(config);
  Bytes in65(65), in64(64), in9(9);
  // 65 would fit an input report but is one too long for output, and the 63 below is one too
  // short. The length must match exactly, not just fit.
  EXPECT_EQ(Write(Report(65, kSelectFrame)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Write(Report(63, kSelectFrame)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Read(in64), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SetFeature(Report(65, kSelectFrame)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetFeature(in65), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(token_->received.empty());
  // Each kind with its own length works.
  EXPECT_EQ(Write(Report(64, kSelectFrame)), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Read(in65), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SetFeature(Report(9, kSelectFrame)), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetFeature(in9), static_cast<DWORD>(ERROR_SUCCESS));
  // One command came by the output report and one by the feature report; the refused ones did not
  // reach the token.
  EXPECT_EQ(token_->received.size(), 2u);
}

TEST_F(HidFrontEndTest, TheFirstCallsOfEachKindFailWithTheChosenError) {
  sim::HidConfig config = sim::InputOutputReports(65);
  config.featureReportLength = 65;
  Plug(config);
  sim::HidFaults faults;
  // Each entry is a count and an error. The kinds count separately, so the two SetFeature failures
  // do not use up the single failures of the others.
  faults.setFeature = {2, ERROR_DEVICE_NOT_CONNECTED};
  faults.getFeature = {1, ERROR_GEN_FAILURE};
  faults.write = {1, ERROR_IO_DEVICE};
  faults.read = {1, ERROR_GEN_FAILURE};
  front_->SetFaults(faults);
  Bytes in(65);
  EXPECT_EQ(SetFeature(Report(65, kSelectFrame)), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(SetFeature(Report(65, kSelectFrame)), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(SetFeature(Report(65, kSelectFrame)), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetFeature(in), static_cast<DWORD>(ERROR_GEN_FAILURE));
  // The failed call before it left the reply waiting, so this one receives it. The tag is at index
  // 1, behind the report ID.
  EXPECT_EQ(GetFeature(in), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(in[1], 0x52);
  EXPECT_EQ(Write(Report(65, kSelectFrame)), static_cast<DWORD>(ERROR_IO_DEVICE));
  EXPECT_EQ(Write(Report(65, kSelectFrame)), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Read(in), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(Read(in), static_cast<DWORD>(ERROR_SUCCESS));
  // Five commands were sent, three by SetFeature and two by Write. The three that failed were
  // stopped before the token.
  EXPECT_EQ(token_->received.size(), 2u);

  const auto record = front_->Record();
  // Failed calls count too: three SetFeature and two each of GetFeature, Write and Read.
  ASSERT_EQ(record.size(), 9u);
  EXPECT_EQ(record[0].transfer, sim::HidTransfer::kSetFeature);
  EXPECT_EQ(record[0].result, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_TRUE(record[0].report.empty());
  EXPECT_EQ(record[8].transfer, sim::HidTransfer::kRead);
  EXPECT_EQ(record[8].result, static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(HidFrontEndTest, ReplyFramesCanCarryAnotherTagOrLength) {
  Plug(sim::InputOutputReports(9));
  token_->reply = {1, 2, 3, 4, 5, 6, 7};  // longer than the 5 data bytes a 9-byte report carries
  Bytes in(9);
  ASSERT_EQ(Write(Report(9, kSelectFrame)), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(Read(in), static_cast<DWORD>(ERROR_SUCCESS));
  // The length field still says 7 although the body is cut to 5, so a reader can tell that the
  // report does not hold the whole reply.
  EXPECT_EQ(in, (Bytes{0, 0x52, 0x00, 0x07, 1, 2, 3, 4, 5}));

  sim::HidFaults faults;
  faults.replyTag = 0x58;
  // Goes out as 01 02, high byte first, whatever the real length is. The data behind it is still
  // the two-byte reply.
  faults.replyLength = 0x0102;
  front_->SetFaults(faults);
  token_->reply = {0x90, 0x00};
  ASSERT_EQ(Write(Report(9, kSelectFrame)), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(Read(in), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(in, (Bytes{0, 0x58, 0x01, 0x02, 0x90, 0x00, 0, 0, 0}));
}

TEST_F(HidFrontEndTest, FramesTheTokenCannotTakeAreAnsweredWithWrongLength) {
  Plug(sim::InputOutputReports(9));
  // A 9-byte report has room for 5 bytes behind the report ID and the three-byte header, so a
  // length of 6 cannot be met.
  const Bytes badFrames[] = {
      {0x52, 0x00, 0x04, 0x00, 0xA4, 0x04, 0x00},  // not a command tag
      {0x43, 0x00, 0x06, 0x00, 0xA4, 0x04, 0x00},  // L beyond the report
  };
  for (const Bytes& frame : badFrames) {
    Bytes in(9);
    // A bad frame is accepted as a report and refused in the reply, in contrast to a bad report
    // ID, which fails the call itself.
    ASSERT_EQ(Write(Report(9, frame)), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(Read(in), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(in, Report(9, {0x52, 0x00, 0x02, 0x67, 0x00}));
  }
  Bytes withReportId = Report(9, kSelectFrame);
  withReportId[0] = 1;
  EXPECT_EQ(Write(withReportId), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(token_->received.empty());
}

TEST_F(HidFrontEndTest, UnplugsItselfOnceACommandHasArrived) {
  Plug(sim::FeatureReportsOnly(65));
  sim::HidFaults faults;
  faults.detachAfterCommand = true;
  front_->SetFaults(faults);
  // The command is delivered and its call succeeds; the device goes away before the reply can be
  // fetched.
  ASSERT_EQ(SetFeature(Report(65, kSelectFrame)), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(token_->received.size(), 1u);
  Bytes in(65);
  EXPECT_EQ(GetFeature(in), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_TRUE(standin::AttachedDevices().empty());
  // The old path no longer opens, so a client cannot get back to the device by its remembered
  // name.
  EXPECT_EQ(CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

}  // namespace
