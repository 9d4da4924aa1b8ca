#include "standin/device_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "win32/kernel32.h"
#include "win32/setupapi.h"

namespace {

// Echoes what was written; answers reads with it.
class EchoDevice : public standin::Device {
 public:
  DWORD Write(const uint8_t* buffer, DWORD size, DWORD* transferred) override {
    last_.assign(buffer, buffer + size);
    *transferred = size;
    return ERROR_SUCCESS;
  }
  DWORD Read(uint32_t, uint8_t* buffer, DWORD size, DWORD* transferred) override {
    const DWORD n = std::min<DWORD>(size, static_cast<DWORD>(last_.size()));
    std::memcpy(buffer, last_.data(), n);
    *transferred = n;
    return ERROR_SUCCESS;
  }

 private:
  std::vector<uint8_t> last_;
};

class DeviceBusTest : public ::testing::Test {
 protected:
  void TearDown() override {
    standin::DetachAllDevices();
    standin::SetSetupApiFaults({});
  }
};

// Walks one class as a program does: it counts the index up from 0 until the enumeration fails,
// and that failure must be ERROR_NO_MORE_ITEMS. For each interface it asks for the detail twice,
// first without a buffer to learn the size, then with a buffer of just that size.
std::vector<std::string> ListPaths(const GUID& cls) {
  std::vector<std::string> paths;
  HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    // The caller states the structure size before the call; any other size is refused, as the size
    // test below shows.
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, index, &data)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
      break;
    }
    DWORD needed = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<char> buffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // cbSize is the size of the fixed structure, not of the buffer, although the buffer is longer
    // to make room for the path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr));
    paths.emplace_back(detail->DevicePath);
  }
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  return paths;
}

TEST_F(DeviceBusTest, ListsInterfacesOfOneClassInAttachOrder) {
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\hid#b", std::make_shared<EchoDevice>());
  standin::AttachDevice(GUID_DEVINTERFACE_DISK, "\\\\?\\disk#a", std::make_shared<EchoDevice>());
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\hid#a", std::make_shared<EchoDevice>());
  // "b" comes before "a" because it was attached first; the list is not sorted by name.
  EXPECT_EQ(ListPaths(GUID_DEVINTERFACE_HID), (std::vector<std::string>{"\\\\?\\hid#b", "\\\\?\\hid#a"}));
  EXPECT_EQ(ListPaths(GUID_DEVINTERFACE_DISK), (std::vector<std::string>{"\\\\?\\disk#a"}));
  EXPECT_TRUE(ListPaths(GUID_DEVINTERFACE_CDROM).empty());
  // A set holds one class: asked for another, it has no interface at all.
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

// A path attached again, in any case, replaces the device where it stood; an
// open in any case finds it, a detach in any case takes it off, and the
// others keep their order.
TEST_F(DeviceBusTest, PathsReplaceAndDetachWithoutRegardToCase) {
  auto first = std::make_shared<EchoDevice>();
  auto second = std::make_shared<EchoDevice>();
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\hid#a", first);
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\hid#b", std::make_shared<EchoDevice>());
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\hid#c", std::make_shared<EchoDevice>());
  // This differs from the first path only in case, so there are still three devices: the new one
  // takes index 0 and its spelling replaces the old one.
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\HID#A", second);
  auto devices = standin::AttachedDevices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].path, "\\\\?\\HID#A");
  EXPECT_EQ(devices[0].device, second);
  HANDLE opened = CreateFileA("\\\\?\\hId#C", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(opened, INVALID_HANDLE_VALUE);
  CloseHandle(opened);
  standin::DetachDevice("\\\\?\\HID#b");
  EXPECT_EQ(ListPaths(GUID_DEVINTERFACE_HID), (std::vector<std::string>{"\\\\?\\HID#A", "\\\\?\\hid#c"}));
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\hid#b", std::make_shared<EchoDevice>());
  // A detached path loses its place: it stood between the other two before and now comes last.
  EXPECT_EQ(ListPaths(GUID_DEVINTERFACE_HID).back(), "\\\\?\\hid#b");
}

TEST_F(DeviceBusTest, DetailSizeFieldsAreCheckedAsTheSystemChecksThem) {
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\hid#x", std::make_shared<EchoDevice>());
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  // Even one byte too many is refused, so the size must match exactly.
  data.cbSize = sizeof data + 1;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_HID, 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_HID, 0, &data));
  // The interface data is a 4-byte size, a 16-byte GUID, 4 bytes of flags and a pointer: 28 bytes
  // with 4-byte pointers, 32 with 8-byte ones. The detail is a 4-byte size and one character, 5
  // bytes when packed and 8 when padded in a 64-bit build.
  EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DATA), sizeof(void*) == 4 ? 28u : 32u);
  EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), sizeof(void*) == 4 ? 5u : 8u);

  char buffer[64] = {};
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
  detail->cbSize = 6;  // neither the 32-bit nor the 64-bit size
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  // A buffer too small for the size field itself is refused without reading it.
  std::unique_ptr<char[]> tiny(new char[2]());
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(
      set, &data, reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(tiny.get()), 2, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  DWORD needed = 0;
  // Ten bytes hold the size field but not the path: 4 for the field, 9 characters and the
  // terminator make 14. The call fails but still reports that size in needed.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, 10, &needed, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 4u + std::strlen("\\\\?\\hid#x") + 1);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // The first destroy ends the handle, so a second one is an error and not a harmless repeat.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(DeviceBusTest, HandlesRouteToTheDeviceUntilItIsDetached) {
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "\\\\?\\HID#Echo", std::make_shared<EchoDevice>());
  HANDLE h = CreateFileA("\\\\?\\hid#echo", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const uint8_t out[3] = {1, 2, 3};
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, out, 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  uint8_t in[8] = {};
  EXPECT_TRUE(ReadFile(h, in, sizeof in, &n, nullptr));
  // The read asked for 8 bytes and got the 3 that were written; n has to be used, not the buffer
  // size.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(in[2], 3);

  // Detaching does not close open handles. Reads and writes on h now fail as not connected, while
  // h itself can still be closed once; a new open fails differently, because the path is gone.
  standin::DetachDevice("\\\\?\\HID#Echo");
  EXPECT_FALSE(WriteFile(h, out, 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_FALSE(ReadFile(h, in, sizeof in, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(CreateFileA("\\\\?\\hid#echo", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Handles closed in any order leave the others naming their own devices, and
// a closed handle names nothing again.
TEST_F(DeviceBusTest, EachHandleKeepsItsDeviceWhileOthersClose) {
  std::vector<HANDLE> handles;
  for (char name : std::string("abcd")) {
    const std::string path = std::string("\\\\?\\hid#") + name;
    standin::AttachDevice(GUID_DEVINTERFACE_HID, path, std::make_shared<EchoDevice>());
    handles.push_back(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // Each device is given its own letter, so a later read tells which device a handle really
    // leads to.
    ASSERT_TRUE(WriteFile(handles.back(), &name, 1, &n, nullptr));
  }
  // Closes "b", "d" and "a", that is one from the middle, the last and the first, which leaves
  // only "c" open.
  for (size_t closed : {1u, 3u, 0u}) {
    EXPECT_TRUE(CloseHandle(handles[closed]));
    EXPECT_FALSE(CloseHandle(handles[closed]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  char in = 0;
  DWORD n = 0;
  // The handle of "b" was closed first; it must stay invalid after the later closes too.
  EXPECT_FALSE(ReadFile(handles[1], &in, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  ASSERT_TRUE(ReadFile(handles[2], &in, 1, &n, nullptr));
  EXPECT_EQ(in, 'c');
  EXPECT_TRUE(CloseHandle(handles[2]));
}

TEST_F(DeviceBusTest, CreateNewOpensADevice) {
  standin::AttachDevice(GUID_DEVINTERFACE_CDROM, "\\\\?\\cdrom#1", std::make_shared<EchoDevice>());
  // CREATE_NEW fails for a regular file that already exists, but a device opens all the same.
  HANDLE h = CreateFileA("\\\\?\\cdrom#1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(DeviceBusTest, UnsupportedDriverCallsFail) {
  // The base class is attached without overrides, so this read gets the default answer,
  // ERROR_INVALID_FUNCTION. The path "p" shows that no device prefix is needed.
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "p", std::make_shared<standin::Device>());
  HANDLE h = CreateFileA("p", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  uint8_t b[1];
  // Starts at 7 so that the 0 checked below must have been written by the failed read.
  DWORD n = 7;
  EXPECT_FALSE(ReadFile(h, b, 1, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(h);
}

TEST_F(DeviceBusTest, FaultsEndAWalkAsTheSystemWould) {
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "a", std::make_shared<EchoDevice>());
  standin::AttachDevice(GUID_DEVINTERFACE_HID, "b", std::make_shared<EchoDevice>());
  standin::SetupApiFaults faults;
  // Device "b" stands at index 1, so without the fault that step would succeed. The error checked
  // is also not the one for the end of the list, so a walk can tell a failure from a normal end.
  faults.enumFailsAtIndex = 1;
  faults.enumError = ERROR_GEN_FAILURE;
  standin::SetSetupApiFaults(faults);
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_HID, 0, &data));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_HID, 1, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  SetupDiDestroyDeviceInfoList(set);

  // Starting again from an empty set drops the enumeration fault, so that only the failure of
  // SetupDiGetClassDevsA is active.
  faults = {};
  faults.getClassDevsFails = true;
  standin::SetSetupApiFaults(faults);
  EXPECT_EQ(SetupDiGetClassDevsA(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
            INVALID_HANDLE_VALUE);
}

}  // namespace
