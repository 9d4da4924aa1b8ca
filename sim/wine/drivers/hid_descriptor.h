/* The report descriptor of a token's HID device, built from named items. It
 * uses no C runtime and no kernel header, so that a host test can build it
 * beside the driver. */
#ifndef SIM_WINE_DRIVERS_HID_DESCRIPTOR_H
#define SIM_WINE_DRIVERS_HID_DESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for the longest descriptor: the collection with all three reports. */
#define HID_DESCRIPTOR_ROOM 64

/* A vendor-defined collection with one report of each kind whose length
 * (report ID byte included) is not 0, of that length less the ID byte.
 * Writes into out, of HID_DESCRIPTOR_ROOM bytes, and returns the length. */
size_t HidBuildReportDescriptor(uint16_t inputLength, uint16_t outputLength, uint16_t featureLength,
                                uint8_t out[HID_DESCRIPTOR_ROOM]);

#ifdef __cplusplus
}
#endif

#endif
