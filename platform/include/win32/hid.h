// The hid.dll calls of the stand-in: attributes, capabilities, feature reports,
// and each handle's queue of input reports.
#pragma once

#include "win32/types.h"

// Declares the HID calls a caller chains on one open device handle. Preparsed data is an opaque
// block: HidD_GetPreparsedData hands it out, HidP_GetCaps reads the report lengths from it, and
// HidD_FreePreparsedData releases it. Those lengths then size the buffers for the feature calls.
typedef LONG NTSTATUS;
typedef USHORT USAGE;
typedef struct HIDP_PREPARSED_DATA HIDP_PREPARSED_DATA, *PHIDP_PREPARSED_DATA;

typedef struct HIDD_ATTRIBUTES {
  ULONG Size;
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
} HIDD_ATTRIBUTES, *PHIDD_ATTRIBUTES;

// Thirty-two 16-bit fields, 64 bytes in all. The report lengths include the leading report ID
// byte.
typedef struct HIDP_CAPS {
  USAGE Usage;
  USAGE UsagePage;
  USHORT InputReportByteLength;
  USHORT OutputReportByteLength;
  USHORT FeatureReportByteLength;
  USHORT Reserved[17];
  USHORT NumberLinkCollectionNodes;
  USHORT NumberInputButtonCaps;
  USHORT NumberInputValueCaps;
  USHORT NumberInputDataIndices;
  USHORT NumberOutputButtonCaps;
  USHORT NumberOutputValueCaps;
  USHORT NumberOutputDataIndices;
  USHORT NumberFeatureButtonCaps;
  USHORT NumberFeatureValueCaps;
  USHORT NumberFeatureDataIndices;
} HIDP_CAPS, *PHIDP_CAPS;

// Success is not zero here, so compare with this value instead of testing for zero.
#define HIDP_STATUS_SUCCESS ((NTSTATUS)0x00110000)
#define HIDP_STATUS_INVALID_PREPARSED_DATA ((NTSTATUS)0xC0110001)

WINAPI_EXPORT BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
WINAPI_EXPORT BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed);
WINAPI_EXPORT BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed);
WINAPI_EXPORT NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps);
WINAPI_EXPORT BOOLEAN HidD_SetFeature(HANDLE device, PVOID report, ULONG length);
WINAPI_EXPORT BOOLEAN HidD_GetFeature(HANDLE device, PVOID report, ULONG length);
WINAPI_EXPORT BOOLEAN HidD_FlushQueue(HANDLE device);
WINAPI_EXPORT BOOLEAN HidD_GetNumInputBuffers(HANDLE device, ULONG* count);
WINAPI_EXPORT BOOLEAN HidD_SetNumInputBuffers(HANDLE device, ULONG count);
