// CreateFileA, ReadFile and WriteFile on device paths. Only devices on the
// bus can be opened; the stand-in has no disk files behind these calls.
#include "device_file.h"
#include "win32/kernel32.h"

HANDLE CreateFileA(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A device object exists already, so every disposition that may open an
  // existing object opens it, CREATE_NEW included, as the real system does.
  if (disposition < CREATE_NEW || disposition > OPEN_ALWAYS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto slot = standin::FindAttachedDevice(path);
  if (slot == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return standin::InsertHandle(std::make_shared<standin::DeviceFile>(std::move(slot)));
}

namespace {

// One synchronous transfer of ReadFile or WriteFile: the count is 0 unless the
// device call succeeded.
template <class Call>
BOOL Transfer(HANDLE file, const void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped, Call&& call) {
  if (done != nullptr) *done = 0;
  if (overlapped != nullptr || (buffer == nullptr && size > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t opened = 0;
  auto device = standin::DeviceForHandle(file, &opened);
  if (device == nullptr) return FALSE;
  DWORD transferred = 0;
  const BOOL ok = standin::ReportDriverCall([&] { return call(*device, opened, &transferred); });
  if (done != nullptr) *done = ok ? transferred : 0;
  return ok;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  return Transfer(file, buffer, toRead, read, overlapped, [&](standin::Device& device, uint32_t opened, DWORD* transferred) {
    return device.Read(opened, static_cast<uint8_t*>(buffer), toRead, transferred);
  });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  return Transfer(file, buffer, toWrite, written, overlapped, [&](standin::Device& device, uint32_t, DWORD* transferred) {
    return device.Write(static_cast<const uint8_t*>(buffer), toWrite, transferred);
  });
}
