#include "hid_descriptor.h"

/* Short items' prefixes: the tag in the high nibble, the type in bits 2-3;
 * the data's size code (0, 1 or 2 bytes here) goes in bits 0-1. */
enum {
  ITEM_INPUT = 0x80,
  ITEM_OUTPUT = 0x90,
  ITEM_FEATURE = 0xB0,
  ITEM_COLLECTION = 0xA0,
  ITEM_END_COLLECTION = 0xC0,
  ITEM_USAGE_PAGE = 0x04,
  ITEM_LOGICAL_MINIMUM = 0x14,
  ITEM_LOGICAL_MAXIMUM = 0x24,
  ITEM_REPORT_SIZE = 0x74,
  ITEM_REPORT_COUNT = 0x94,
  ITEM_USAGE = 0x08,
};

enum {
  USAGE_PAGE_VENDOR = 0xFF00,
  USAGE_VENDOR_1 = 0x01,
  COLLECTION_APPLICATION = 0x01,
  MAIN_DATA_VARIABLE_ABSOLUTE = 0x02,
};

/* Appends the item with its data of size bytes (0 to 2), little-endian. */
static size_t Item(uint8_t* out, size_t at, uint8_t prefix, unsigned value, unsigned size) {
  out[at++] = (uint8_t)(prefix | size);
  for (unsigned i = 0; i < size; ++i) out[at++] = (uint8_t)(value >> (8 * i));
  return at;
}

size_t HidBuildReportDescriptor(uint16_t inputLength, uint16_t outputLength, uint16_t featureLength,
                                uint8_t out[HID_DESCRIPTOR_ROOM]) {
  const uint16_t lengths[] = {inputLength, outputLength, featureLength};
  const uint8_t mains[] = {ITEM_INPUT, ITEM_OUTPUT, ITEM_FEATURE};
  size_t n = 0;
  n = Item(out, n, ITEM_USAGE_PAGE, USAGE_PAGE_VENDOR, 2);
  n = Item(out, n, ITEM_USAGE, USAGE_VENDOR_1, 1);
  n = Item(out, n, ITEM_COLLECTION, COLLECTION_APPLICATION, 1);
  n = Item(out, n, ITEM_LOGICAL_MINIMUM, 0, 1);
  /* Two bytes: a one-byte 0xFF would be -1. */
  n = Item(out, n, ITEM_LOGICAL_MAXIMUM, 0xFF, 2);
  n = Item(out, n, ITEM_REPORT_SIZE, 8, 1);
  for (int i = 0; i < 3; ++i) {
    if (lengths[i] == 0) continue;
    n = Item(out, n, ITEM_REPORT_COUNT, lengths[i] - 1u, 2);
    n = Item(out, n, ITEM_USAGE, USAGE_VENDOR_1, 1);
    n = Item(out, n, mains[i], MAIN_DATA_VARIABLE_ABSOLUTE, 1);
  }
  return Item(out, n, ITEM_END_COLLECTION, 0, 0);
}
