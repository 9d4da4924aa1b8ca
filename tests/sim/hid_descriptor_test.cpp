// The HID driver's report descriptor, built from named items, byte for byte
// as the class driver has always been given it.
#include "sim/wine/drivers/hid_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Usage page 0xFF00, usage 1, application collection, logical 0 to 255,
// 8-bit fields.
const std::vector<uint8_t> kHead = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                                    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};

struct Case {
  uint16_t input, output, feature;
  std::vector<uint8_t> reports;  // between the head and the end of the collection
};

TEST(HidDescriptor, NamedItemsGiveTheBytesOfEachReportSet) {
  const Case cases[] = {
      {0, 0, 0x81, {0x96, 0x80, 0x00, 0x09, 0x01, 0xB1, 0x02}},
      {65, 65, 0, {0x96, 0x40, 0x00, 0x09, 0x01, 0x81, 0x02, 0x96, 0x40, 0x00, 0x09, 0x01, 0x91, 0x02}},
      // The longest and the shortest reports: a two-byte count, a count of 1.
      {1024, 2, 0x100, {0x96, 0xFF, 0x03, 0x09, 0x01, 0x81, 0x02, 0x96, 0x01, 0x00, 0x09, 0x01, 0x91, 0x02,
                        0x96, 0xFF, 0x00, 0x09, 0x01, 0xB1, 0x02}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> expected = kHead;
    expected.insert(expected.end(), c.reports.begin(), c.reports.end());
    expected.push_back(0xC0);
    std::vector<uint8_t> built(HID_DESCRIPTOR_ROOM, 0xEE);
    const size_t length = HidBuildReportDescriptor(c.input, c.output, c.feature, built.data());
    ASSERT_LE(length, built.size());
    built.resize(length);
    EXPECT_EQ(built, expected) << "in " << c.input << " out " << c.output << " feature " << c.feature;
  }
}

}  // namespace
