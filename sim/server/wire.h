/* The token server's wire format as C constants, for the C++ side
 * (protocol.h) and the kernel drivers, which have no C++ and no C runtime.
 * Every message is a 32-bit little-endian length, then a type byte and its
 * body; a reply carries its request's type with the reply bit set. */
#ifndef SIM_SERVER_WIRE_H
#define SIM_SERVER_WIRE_H

/* The length prefix in front of every message. */
#define TOKEND_LENGTH_PREFIX 4

/* Message types. */
#define TOKEND_HELLO 0x01
#define TOKEND_LIST 0x02
#define TOKEND_SET_FEATURE 0x10
#define TOKEND_GET_FEATURE 0x11
#define TOKEND_WRITE_REPORT 0x12
#define TOKEND_READ_REPORT 0x13
#define TOKEND_OPEN_HANDLE 0x14
#define TOKEND_CLOSE_HANDLE 0x15
#define TOKEND_FLUSH_INPUT 0x16
#define TOKEND_GET_INPUT_BUFFERS 0x17
#define TOKEND_SET_INPUT_BUFFERS 0x18
#define TOKEND_SCSI 0x20
#define TOKEND_PLUG 0x30
#define TOKEND_UNPLUG 0x31
#define TOKEND_RESET 0x32
#define TOKEND_TRACE 0x33
#define TOKEND_ERROR 0x7F
#define TOKEND_REPLY_BIT 0x80

/* A SCSI request's body before the CDB and data: device id, target,
 * direction, transfer length, timeout, the CDB's count. */
#define TOKEND_SCSI_REQUEST_HEAD 14
/* A SCSI reply's body before the sense data and data: result, SCSI status,
 * bytes moved, the sense data's count. */
#define TOKEND_SCSI_REPLY_HEAD 11

#endif
