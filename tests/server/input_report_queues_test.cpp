// Every open handle of a HID device has its own queue of input reports, as
// on Windows: each report the device sends reaches every handle open at that
// moment, HidD_FlushQueue empties only its own handle's queue, and a full
// queue drops its oldest report. The same in a world of this process and in
// one served by the token server to this process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "served_world.h"
#include "sim/world/world.h"
#include "support/hid_report.h"
#include "win32/hid.h"
#include "win32/kernel32.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Report;
using testing_support::ServedWorld;

constexpr char kWorld[] = R"({"tokens": [{"transport": "hid"}]})";
constexpr DWORD kReportLength = 129;  // the world's default

const Bytes kSelectDf01 = {'C', 0x00, 0x09, 0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01};
const Bytes kSelectMissing = {'C', 0x00, 0x09, 0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0x12, 0x34};

class InputReportQueues : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string world = GetParam() ? R"({"server": ")" + served_.Socket() + R"("})" : std::string(kWorld);
    ASSERT_EQ(sim::LoadWorldText(world, "world.json"), std::nullopt);
    ASSERT_EQ(standin::AttachedDevices().size(), 1u);
    path_ = standin::AttachedDevices()[0].path;
  }
  void TearDown() override {
    for (HANDLE handle : opened_) CloseHandle(handle);
    sim::ClearWorld();
  }

  HANDLE Open() {
    HANDLE handle = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    opened_.push_back(handle);
    return handle;
  }
  static void Send(HANDLE handle, const Bytes& frame) {
    Bytes report = Report(kReportLength, frame);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle, report.data(), kReportLength, &written, nullptr));
  }
  // The next input report of the handle; empty when none waits.
  static Bytes Next(HANDLE handle) {
    Bytes report(kReportLength);
    DWORD read = 0;
    if (ReadFile(handle, report.data(), kReportLength, &read, nullptr)) return report;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));  // the stand-in's "nothing would come"
    return {};
  }

  ServedWorld served_{kWorld};
  std::string path_;
  std::vector<HANDLE> opened_;
};

TEST_P(InputReportQueues, EveryHandleOpenWhenAReportComesReadsIt) {
  HANDLE writer = Open();
  HANDLE other = Open();
  Send(writer, kSelectDf01);
  HANDLE late = Open();
  const Bytes reply = Next(writer);
  EXPECT_EQ(reply, Report(kReportLength, {'R', 0x00, 0x02, 0x90, 0x00}));
  EXPECT_EQ(Next(other), reply);
  EXPECT_EQ(Next(late), Bytes{});
  EXPECT_EQ(Next(writer), Bytes{});
  EXPECT_EQ(Next(other), Bytes{});
}

TEST_P(InputReportQueues, AFlushEmptiesOnlyItsOwnHandlesQueue) {
  HANDLE flushed = Open();
  HANDLE kept = Open();
  Send(flushed, kSelectDf01);
  Send(flushed, kSelectMissing);
  ASSERT_TRUE(HidD_FlushQueue(flushed));
  EXPECT_EQ(Next(flushed), Bytes{});
  EXPECT_NE(Next(kept), Bytes{});
  EXPECT_NE(Next(kept), Bytes{});
  Send(kept, kSelectDf01);
  EXPECT_EQ(Next(flushed), Next(kept));  // a flushed queue takes the next report again
}

TEST_P(InputReportQueues, AFullQueueDropsItsOldestReport) {
  HANDLE small = Open();
  HANDLE full = Open();
  ULONG depth = 0;
  ASSERT_TRUE(HidD_GetNumInputBuffers(full, &depth));
  EXPECT_EQ(depth, 32u);
  ASSERT_TRUE(HidD_SetNumInputBuffers(small, 2));
  ASSERT_TRUE(HidD_GetNumInputBuffers(small, &depth));
  EXPECT_EQ(depth, 2u);
  for (const Bytes& frame : {kSelectDf01, kSelectMissing, kSelectDf01}) Send(small, frame);
  const Bytes first = Next(full), second = Next(full), third = Next(full);
  ASSERT_NE(first, second);
  EXPECT_EQ(Next(small), second);
  EXPECT_EQ(Next(small), third);
  EXPECT_EQ(Next(small), Bytes{});

  // 32 reports fit the default queue; the 33rd pushes the first out.
  Send(full, kSelectMissing);
  for (int i = 0; i < 32; ++i) Send(full, kSelectDf01);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(Next(full), first) << i;
  EXPECT_EQ(Next(full), Bytes{});
}

TEST_P(InputReportQueues, TheQueueDepthIsTwoTo512) {
  HANDLE handle = Open();
  for (ULONG refused : {0u, 1u, 513u}) {
    EXPECT_FALSE(HidD_SetNumInputBuffers(handle, refused)) << refused;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << refused;
  }
  ULONG depth = 0;
  for (ULONG taken : {2u, 512u}) {
    EXPECT_TRUE(HidD_SetNumInputBuffers(handle, taken)) << taken;
    ASSERT_TRUE(HidD_GetNumInputBuffers(handle, &depth));
    EXPECT_EQ(depth, taken);
  }
  EXPECT_FALSE(HidD_GetNumInputBuffers(handle, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(HidD_FlushQueue(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

INSTANTIATE_TEST_SUITE_P(Worlds, InputReportQueues, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Served" : "InProcess"; });

}  // namespace
