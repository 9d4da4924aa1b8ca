#include "win32/hid.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "standin/device_bus.h"
#include "win32/kernel32.h"
#include "win32/setupapi.h"

namespace {

constexpr char kPath[] = "\\\\?\\hid#vid_1234&pid_5678#1#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// A HID device with 9-byte feature reports that keeps what it was sent.
class FeatureDevice : public standin::Device {
 public:
  DWORD GetHidAttributes(HIDD_ATTRIBUTES* attributes) override {
    attributes->VendorID = 0x1234;
    attributes->ProductID = 0x5678;
    attributes->VersionNumber = 0x0101;
    return ERROR_SUCCESS;
  }
  DWORD GetHidCaps(HIDP_CAPS* caps) override {
    *caps = HIDP_CAPS{};
    // The three lengths differ, so a mix-up of two fields would fail the capabilities test.
    caps->InputReportByteLength = 65;
    caps->OutputReportByteLength = 64;
    caps->FeatureReportByteLength = 9;
    return ERROR_SUCCESS;
  }
  DWORD SetFeature(const uint8_t* report, DWORD length) override {
    sent.emplace_back(report, report + length);
    return ERROR_SUCCESS;
  }
  // Leaves byte 0, the report ID, as the caller set it and gives byte i the value i; in a 9-byte
  // report the last byte is therefore 8.
  DWORD GetFeature(uint8_t* report, DWORD length) override {
    for (DWORD i = 1; i < length; ++i) report[i] = static_cast<uint8_t>(i);
    ++gets;
    return ERROR_SUCCESS;
  }
  std::vector<std::vector<uint8_t>> sent;
  int gets = 0;
};

class HidCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device must be attached before CreateFileA can find its path.
    standin::AttachDevice(GUID_DEVINTERFACE_HID, kPath, device_);
    handle_ = CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(handle_);
    standin::DetachAllDevices();
  }

  std::shared_ptr<FeatureDevice> device_ = std::make_shared<FeatureDevice>();
  HANDLE handle_ = nullptr;
};

TEST_F(HidCallsTest, AttributesAndCapabilitiesComeFromTheDevice) {
  HIDD_ATTRIBUTES attributes{};
  ASSERT_TRUE(HidD_GetAttributes(handle_, &attributes));
  // FeatureDevice does not set Size and the struct starts zeroed, so this value has to come from
  // the call's own side.
  EXPECT_EQ(attributes.Size, sizeof(HIDD_ATTRIBUTES));
  EXPECT_EQ(attributes.VendorID, 0x1234);
  EXPECT_EQ(attributes.ProductID, 0x5678);
  EXPECT_EQ(attributes.VersionNumber, 0x0101);

  PHIDP_PREPARSED_DATA preparsed = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(handle_, &preparsed));
  HIDP_CAPS caps{};
  ASSERT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(caps.InputReportByteLength, 65);
  EXPECT_EQ(caps.OutputReportByteLength, 64);
  EXPECT_EQ(caps.FeatureReportByteLength, 9);
  // Even with live preparsed data, a null caps pointer gives the same status as bad data.
  EXPECT_EQ(HidP_GetCaps(preparsed, nullptr), HIDP_STATUS_INVALID_PREPARSED_DATA);
  EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
}

TEST_F(HidCallsTest, OnlyLivePreparsedDataOfTheStandInIsAccepted) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(handle_, &preparsed));
  ASSERT_TRUE(HidD_FreePreparsedData(preparsed));
  HIDP_CAPS caps{};
  EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);  // freed
  EXPECT_FALSE(HidD_FreePreparsedData(preparsed));

  // Readable memory that HidD_GetPreparsedData never returned: the calls must refuse it although
  // reading it would not fail.
  HIDP_CAPS notOurs{};
  auto* foreign = reinterpret_cast<PHIDP_PREPARSED_DATA>(&notOurs);
  EXPECT_EQ(HidP_GetCaps(foreign, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
  EXPECT_EQ(HidP_GetCaps(nullptr, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
  EXPECT_FALSE(HidD_FreePreparsedData(foreign));
  EXPECT_FALSE(HidD_FreePreparsedData(nullptr));
}

TEST_F(HidCallsTest, FeatureReportsMustHaveTheFeatureReportLength) {
  uint8_t report[16] = {};
  // The device's feature length is 9, so 8 and 10 lie just beside it. A larger buffer is refused
  // too; the length must match exactly.
  for (ULONG length : {0u, 1u, 8u, 10u, 16u}) {
    SCOPED_TRACE(length);
    // Reset before each call, so the code read afterwards cannot be left over from the previous
    // one.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(HidD_SetFeature(handle_, report, length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(HidD_GetFeature(handle_, report, length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_FALSE(HidD_SetFeature(handle_, nullptr, 9));
  EXPECT_FALSE(HidD_GetFeature(handle_, nullptr, 9));
  // Ten calls with wrong lengths and two with null buffers have failed by now, and none of them
  // may have reached the device.
  EXPECT_TRUE(device_->sent.empty());
  EXPECT_EQ(device_->gets, 0);

  report[1] = 0x43;
  EXPECT_TRUE(HidD_SetFeature(handle_, report, 9));
  ASSERT_EQ(device_->sent.size(), 1u);
  EXPECT_EQ(device_->sent[0], std::vector<uint8_t>(report, report + 9));
  uint8_t in[9] = {};
  EXPECT_TRUE(HidD_GetFeature(handle_, in, 9));
  EXPECT_EQ(in[8], 8);
}

// Reduces a call to its handle. The wrappers pass valid buffers and lengths, so a failure comes
// from the handle or the device behind it.
struct HandleCall {
  const char* name;
  std::function<BOOLEAN(HANDLE)> call;
};

const HandleCall kHandleCalls[] = {
    {"GetAttributes", [](HANDLE h) { HIDD_ATTRIBUTES a{}; return HidD_GetAttributes(h, &a); }},
    {"GetPreparsedData",
     [](HANDLE h) {
       PHIDP_PREPARSED_DATA p = nullptr;
       const BOOLEAN ok = HidD_GetPreparsedData(h, &p);
       if (ok) HidD_FreePreparsedData(p);
       return ok;
     }},
    {"SetFeature", [](HANDLE h) { uint8_t r[9] = {}; return HidD_SetFeature(h, r, 9); }},
    {"GetFeature", [](HANDLE h) { uint8_t r[9] = {}; return HidD_GetFeature(h, r, 9); }},
};

TEST_F(HidCallsTest, CallsFailOnBadHandlesDetachedDevicesAndOtherDevices) {
  // A plain Device has none of FeatureDevice's overrides. Its handle is valid, so the calls fail
  // with ERROR_INVALID_FUNCTION rather than ERROR_INVALID_HANDLE.
  standin::AttachDevice(GUID_DEVINTERFACE_DISK, "\\\\?\\disk#1", std::make_shared<standin::Device>());
  HANDLE disk = CreateFileA("\\\\?\\disk#1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  for (const HandleCall& c : kHandleCalls) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.call(handle_));
    EXPECT_FALSE(c.call(reinterpret_cast<HANDLE>(0x7777)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(c.call(disk));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  }
  // handle_ stays open across the detach, so the error is now about the device and not the handle.
  // The first loop needs the device attached and has to run before this.
  standin::DetachDevice(kPath);
  for (const HandleCall& c : kHandleCalls) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.call(handle_));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  }
  CloseHandle(disk);
}

}  // namespace
