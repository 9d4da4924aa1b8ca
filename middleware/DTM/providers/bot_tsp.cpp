#include "middleware/DTM/providers/bot_tsp.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "common/log.h"
#include "middleware/DTM/providers/bot_scsi.h"
#include "velmora/provisioned.h"
#include "win32/kernel32.h"
#include "win32/setupapi.h"

namespace {

constexpr int32_t kBotDeviceType = 1;
constexpr int32_t kLogLevel = 2;

// Interfaces of the token family carry this word in their path, in any case.
constexpr const char (&kVendorWord)[sizeof velmora::provisioned::kTokenPathVendorWord] =
    velmora::provisioned::kTokenPathVendorWord;

constexpr uint32_t kReplyFrameAreaSize = 1024;

constexpr int kWriteAttempts = 3;
constexpr int kReadAttempts = 6;
constexpr DWORD kRetryPauseMs = 20;

#if UINTPTR_MAX == 0xFFFFFFFFu
// The size fields the 32-bit system expects in the listing records.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5);
#endif

void UpperCase(char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// A reply frame is taken when the read ended exactly at its end and its data
// fit the caller's area.
bool IsAcceptedReply(const uint8_t* frame, uint32_t received, uint32_t replyCapacity) {
  if (received <= kFrameHeader || received > kBotReadSize || frame[0] != kReplyTag) return false;
  const uint32_t dataLength = 256u * frame[1] + frame[2];
  return dataLength == received - kFrameHeader && dataLength <= replyCapacity;
}

}  // namespace

TBotTSP::TBotTSP() { nDeviceType = kBotDeviceType; }

TBotTSP::~TBotTSP() = default;

bool TBotTSP::Init() { return true; }

void TBotTSP::Uninit() {}

int32_t TBotTSP::EnumDevice(char* names, size_t capacity) {
  if (names == nullptr) return 0;
  const int32_t disks = EnumDeviceClass(names, capacity, GUID_DEVINTERFACE_DISK);
  size_t used = 0;
  for (int32_t i = 0; i < disks; ++i) used += std::strlen(names + used) + 1;
  return disks + EnumDeviceClass(names + used, capacity - used, GUID_DEVINTERFACE_CDROM);
}

int32_t TBotTSP::EnumDeviceClass(char* names, size_t capacity, const GUID& classGuid) {
  HDEVINFO set = SetupDiGetClassDevsA(&classGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return 0;

  char vendorWord[sizeof kVendorWord];
  std::memcpy(vendorWord, kVendorWord, sizeof kVendorWord);
  UpperCase(vendorWord);

  int32_t count = 0;
  size_t used = 0;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &classGuid, index, &interfaceData)) break;

    DWORD required = 0;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &required, nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      break;
    // A size that cannot even hold the record's size field ends the walk too.
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) break;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[required]);
    if (buffer == nullptr) break;
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, required, nullptr, nullptr)) break;

    // Paths that do not fit the working copy (or lack their terminator) are
    // skipped: a cut path would name another device or none.
    const size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const size_t pathLength = strnlen(detail->DevicePath, room);
    if (pathLength >= MAX_PATH || pathLength == room) continue;
    char path[MAX_PATH];
    std::memcpy(path, detail->DevicePath, pathLength + 1);
    UpperCase(detail->DevicePath);
    if (std::strstr(detail->DevicePath, vendorWord) == nullptr) continue;
    if (pathLength + 1 > capacity - used) break;  // the list is full: the paths so far stay
    std::memcpy(names + used, path, pathLength + 1);
    used += pathLength + 1;
    ++count;
  }

  if (!SetupDiDestroyDeviceInfoList(set)) return 0;
  return count;
}

void* TBotTSP::OpenDevice(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DebugLog(kLogLevel, "CreateFile ==INVALID_HANDLE_VALUE");
    return nullptr;
  }
  auto* device = new (std::nothrow) TBotDevice;
  if (device == nullptr) {
    CloseHandle(file);
    return nullptr;
  }
  device->hFile = file;
  return device;
}

void TBotTSP::CloseDevice(void* handle) {
  auto* device = static_cast<TBotDevice*>(handle);
  if (device == nullptr) return;
  CloseHandle(device->hFile);
  device->hFile = nullptr;
  delete device;
}

int32_t TBotTSP::SendData(void* handle, const uint8_t* data, uint32_t length, uint8_t* reply,
                          uint32_t replyCapacity) {
  if ((data == nullptr && length > 0) || reply == nullptr) return -1;
  HANDLE file = handle == nullptr ? nullptr : static_cast<TBotDevice*>(handle)->hFile;
  uint8_t commandFrame[kCommandFrameSize];
  uint8_t replyFrame[kReplyFrameAreaSize];

  bool written = false;
  for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt) {
    std::memset(commandFrame, 0, sizeof commandFrame);
    uint32_t frameSize = BuildCommandFrame(commandFrame, data, length);
    written = SendCmd_BotU(file, WRITEBUF_FLG, commandFrame, &frameSize);
    if (!written) {
      DebugLogAlways(kLogLevel,
                     "SendCmd_BotU(WRITEBUF_FLG) continue >>>>>>>>>>>>>>>>>>>>>>>>>>>loop=%d,dwLastError=0x%x,dwRet=%d",
                     attempt, static_cast<unsigned>(GetLastError()), 0);
      Sleep(kRetryPauseMs);
    }
  }
  if (!written) return -1;

  // The command is written once; only the reply is read again.
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    std::memset(replyFrame, 0, sizeof replyFrame);
    uint32_t received = 0;
    const bool done = SendCmd_BotU(file, READBUF_FLG, replyFrame, &received);
    const DWORD lastError = GetLastError();
    if (done && IsAcceptedReply(replyFrame, received, replyCapacity)) {
      const uint32_t replyLength = received - kFrameHeader;
      std::memcpy(reply, replyFrame + kFrameHeader, replyLength);
      return static_cast<int32_t>(replyLength);
    }
    DebugLogAlways(
        kLogLevel,
        "SendCmd_BotU(READBUF_FLG) continue >>>>>>>>>>>>>>>>>>>>>>>>>>>loop=%d,dwLastError=0x%x,dwRet=%d,nResp=%d",
        attempt, static_cast<unsigned>(lastError), done ? 1 : 0, static_cast<int>(received));
    Sleep(kRetryPauseMs);
  }
  return -1;
}
