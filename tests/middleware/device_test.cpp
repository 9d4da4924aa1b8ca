// The device record: its defaults, and what it leaves behind when destroyed.
#include "middleware/DTM/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

TEST(DeviceRecord, FreshRecordHasTheDefaults) {
  const TDevice device;
  EXPECT_EQ(device.hDevice, nullptr);
  EXPECT_EQ(device.pTSP, nullptr);
  EXPECT_TRUE(std::all_of(std::begin(device.szName), std::end(device.szName), [](char c) { return c == '\0'; }));
  EXPECT_EQ(device.pMutex, nullptr);
  EXPECT_EQ(device.bLineProtect, 0);
}

// The record lives in storage of the test's own, which can be read after the
// record is gone.
TEST(DeviceRecord, DestructionWipesTheSessionKey) {
  alignas(TDevice) unsigned char storage[sizeof(TDevice)];
  auto* device = new (storage) TDevice();
  const uint8_t key[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x17, 0x28};
  std::memcpy(device->abSessionKey, key, sizeof key);
  device->bLineProtect = 1;
  const ptrdiff_t offset = reinterpret_cast<unsigned char*>(device->abSessionKey) - storage;
  device->~TDevice();
  const unsigned char zero[8] = {};
  EXPECT_EQ(std::memcmp(storage + offset, zero, sizeof zero), 0);
}

}  // namespace
