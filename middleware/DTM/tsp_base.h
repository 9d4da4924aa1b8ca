// TBaseTSP: the abstract transport provider, and XSendAPDU, the APDU framing
// that every provider shares: hex text in, bytes over the provider's
// SendData, reply data as hex text and the status word out.
//
// The contract between the device manager and a provider:
//
// Life. The manager (device_manager.cpp) makes each provider once, while the
// library loads, calls Init right after, and owns it. The unload walk
// destroys the providers it reaches in table order, through the virtual
// destructor; a provider beyond the first empty slot is never destroyed and
// lives until the process ends (see TPluginTSP). Uninit is the provider's own
// undoing of Init: the manager never calls it, a provider's destructor may.
//
// Threads. Init and the destructor run on the thread that loads or unloads
// the library (on Windows under the loader lock: nothing that waits on
// another thread, and no FreeLibrary at unload). Every other operation runs
// on the caller's thread, from any number of threads at once, so a provider
// keeps no state between calls besides what Init set up and its device
// handles; exchanges on one device are serialised by the caller's
// transaction, never here.
//
// Handles. OpenDevice's handle is the provider's own and opaque to the
// manager: null means no device was opened. It is valid until the same
// provider's CloseDevice, which is called once for it and releases it.
//
// Memory. Every area is the caller's, sized by its capacity argument; a
// provider reads and writes within it only and allocates nothing that
// outlives a call, besides what Init sets up and its handles' records.
//
// Failures. Answers, never exceptions: EnumDevice lists what it can (0 when
// nothing), OpenDevice gives null, SendData a negative value. Debug-output
// lines are the provider's own, with the texts its transport writes.
#pragma once

#include <cstddef>
#include <cstdint>

// Source name that failure lines of this module carry.
inline constexpr char kTspBaseSource[] = "middleware/DTM/TSPBase";

// Fixed work areas of one exchange.
inline constexpr uint32_t kMaxApduBytes = 1024;       // command bytes
inline constexpr uint32_t kMaxReplyBytes = 1024;      // reply bytes, status word included
inline constexpr uint32_t kNameListScratchSize = 33147;  // what the manager hands EnumDevice

// Negative results of XSendAPDU besides SendData's own.
inline constexpr int32_t kXSendMalformedCommand = -2;  // odd, shorter than 8 or longer than 2048 digits
inline constexpr int32_t kXSendNoStatusWord = -3;      // reply of fewer than two bytes where one is due
inline constexpr int32_t kXSendReplyTooLong = -4;      // reply text does not fit the caller's area

class TBaseTSP {
 public:
  TBaseTSP() = default;
  // Releases what the provider holds; called by the unload walk only.
  virtual ~TBaseTSP() = default;

  // The virtual operations keep this order (the table of every provider).

  // Prepares the provider, once, right after construction. The manager does
  // not look at the result.
  virtual bool Init() = 0;
  // Releases what Init acquired.
  virtual void Uninit() = 0;
  // Writes the paths of the present devices into names (zero-filled by the
  // manager, kNameListScratchSize bytes), one after another, each with its
  // terminator, never beyond capacity bytes; returns how many it wrote, 0
  // when there are none or the listing failed. A path has no type suffix:
  // the manager adds "%02d" of nDeviceType.
  virtual int32_t EnumDevice(char* names, size_t capacity) = 0;
  // Opens a path that EnumDevice listed; the handle, or null.
  virtual void* OpenDevice(const char* path) = 0;
  // Closes a handle of this provider; it is not used again.
  virtual void CloseDevice(void* handle) = 0;
  // Carries one APDU of length bytes to the device and brings the reply
  // (data, then the two status-word bytes) back into reply, which holds
  // replyCapacity bytes. Returns the number of reply bytes written, or a
  // negative value on failure (the built-in providers give -1).
  virtual int32_t SendData(void* handle, const uint8_t* data, uint32_t length, uint8_t* reply,
                           uint32_t replyCapacity) = 0;

  // Sends the hex APDU command and writes the reply data as hex text into
  // reply (replySize characters, terminator included) and the status word
  // into status. Returns the number of reply data bytes, or a negative value.
  int32_t XSendAPDU(void* handle, const char* command, char* reply, size_t replySize, uint32_t* status);

  // The provider's type id, set by its constructor, unique among the
  // providers: 1 mass storage, 2 HID, 128 plug-ins.
  int32_t nDeviceType = 0;
};
