// What a HID minidriver and the HID class driver exchange. The toolchain's
// headers carry the class driver's user-side codes but not this side of the
// interface, so the driver declares what it uses here: the registration
// record, the class driver's device extension, the descriptors and
// attributes it asks for, and the internal requests it sends.
#pragma once

#include <ddk/wdm.h>

#define VELMORA_HID_CTL(id) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), METHOD_NEITHER, FILE_ANY_ACCESS)
#define VELMORA_HID_IN_CTL(id) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), METHOD_IN_DIRECT, FILE_ANY_ACCESS)
#define VELMORA_HID_OUT_CTL(id) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), METHOD_OUT_DIRECT, FILE_ANY_ACCESS)

// Requests of the class driver to its minidriver (internal device control).
#define MINI_GET_DEVICE_DESCRIPTOR VELMORA_HID_CTL(0)
#define MINI_GET_REPORT_DESCRIPTOR VELMORA_HID_CTL(1)
#define MINI_READ_REPORT VELMORA_HID_CTL(2)
#define MINI_WRITE_REPORT VELMORA_HID_CTL(3)
#define MINI_GET_STRING VELMORA_HID_CTL(4)
#define MINI_ACTIVATE_DEVICE VELMORA_HID_CTL(7)
#define MINI_DEACTIVATE_DEVICE VELMORA_HID_CTL(8)
#define MINI_GET_DEVICE_ATTRIBUTES VELMORA_HID_CTL(9)
#define MINI_SEND_IDLE_NOTIFICATION VELMORA_HID_CTL(10)
#define MINI_SET_FEATURE VELMORA_HID_IN_CTL(100)
#define MINI_SET_OUTPUT_REPORT VELMORA_HID_IN_CTL(101)
#define MINI_GET_FEATURE VELMORA_HID_OUT_CTL(100)
#define MINI_GET_INPUT_REPORT VELMORA_HID_OUT_CTL(104)
#define MINI_GET_INDEXED_STRING VELMORA_HID_OUT_CTL(120)

typedef struct {
  ULONG Revision;  // 1
  PDRIVER_OBJECT DriverObject;
  PUNICODE_STRING RegistryPath;
  ULONG DeviceExtensionSize;  // the minidriver's part of each device
  BOOLEAN DevicesArePolled;
  UCHAR Reserved[3];
} MINI_REGISTRATION;

// The class driver's extension of the device object it creates; the
// minidriver's own part follows where MiniDeviceExtension points.
typedef struct {
  PDEVICE_OBJECT PhysicalDeviceObject;
  PDEVICE_OBJECT NextDeviceObject;
  PVOID MiniDeviceExtension;
} MINI_CLASS_EXTENSION;

// One report transfer: the buffer starts with the report ID.
typedef struct {
  PUCHAR reportBuffer;
  ULONG reportBufferLen;
  UCHAR reportId;
} MINI_XFER_PACKET;

#pragma pack(push, 1)
typedef struct {
  UCHAR bLength;
  UCHAR bDescriptorType;  // 0x21
  USHORT bcdHID;
  UCHAR bCountry;
  UCHAR bNumDescriptors;
  UCHAR bReportType;  // 0x22
  USHORT wReportLength;
} MINI_HID_DESCRIPTOR;
#pragma pack(pop)

typedef struct {
  ULONG Size;
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
  USHORT Reserved[11];
} MINI_DEVICE_ATTRIBUTES;

NTSTATUS NTAPI HidRegisterMinidriver(MINI_REGISTRATION* registration);
