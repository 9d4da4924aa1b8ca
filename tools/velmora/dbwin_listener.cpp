#include "dbwin_listener.h"

#include <windows.h>

#include <cstring>

#include "windows_error.h"

namespace {

// The time a writer that has been granted the buffer (it took BUFFER_READY)
// gets to set DATA_READY once a stop is asked for. The writer only copies its
// text in between; the bound keeps the stop prompt should another listener
// have taken the text.
constexpr DWORD kWriterGraceMs = 1000;

bool Failed(const char* what, std::string& error) {
  error = std::string("cannot open the debug-output channel: ") + what + ": " + WindowsErrorText(GetLastError());
  return false;
}

}  // namespace

std::unique_ptr<DbwinListener> DbwinListener::Start(std::uint32_t processId, Callback callback, std::string& error) {
  std::unique_ptr<DbwinListener> listener(new DbwinListener(processId, std::move(callback)));
  if (!listener->Open(error)) return nullptr;
  // The buffer is free: the first writer may go ahead even before the thread
  // waits, its DATA_READY stays set until then.
  SetEvent(listener->bufferReady_);
  listener->thread_ = std::thread([raw = listener.get()] { raw->Run(); });
  return listener;
}

std::unique_ptr<DbwinListener> DbwinListener::Start(Callback callback, std::string& error) {
  return Start(GetCurrentProcessId(), std::move(callback), error);
}

bool DbwinListener::Open(std::string& error) {
  section_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, "DBWIN_BUFFER");
  if (section_ == nullptr) return Failed("section DBWIN_BUFFER", error);
  view_ = MapViewOfFile(section_, FILE_MAP_READ, 0, 0, kBufferSize);
  if (view_ == nullptr) return Failed("view of DBWIN_BUFFER", error);
  bufferReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
  if (bufferReady_ == nullptr) return Failed("event DBWIN_BUFFER_READY", error);
  dataReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
  if (dataReady_ == nullptr) return Failed("event DBWIN_DATA_READY", error);
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stop_ == nullptr) return Failed("stop event", error);
  return true;
}

DbwinListener::~DbwinListener() { Stop(); }

void DbwinListener::Stop() {
  if (thread_.joinable()) {
    SetEvent(stop_);
    thread_.join();
  }
  // With BUFFER_READY taken back, a writer that finds the channel waits out
  // its time-out (Wine: 10 s): close it, so that writers find none.
  if (view_ != nullptr) UnmapViewOfFile(view_);
  view_ = nullptr;
  for (void** handle : {&section_, &bufferReady_, &dataReady_, &stop_}) {
    if (*handle != nullptr) CloseHandle(*handle);
    *handle = nullptr;
  }
}

void DbwinListener::Run() {
  // DATA_READY first: when a text and the stop are both signalled, the
  // lowest index wins and the text is taken before the stop.
  const HANDLE waits[] = {dataReady_, stop_};
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) break;
    Take();
    SetEvent(bufferReady_);
  }
  // A writer may have been granted the buffer and not yet set DATA_READY:
  // take BUFFER_READY back (no writer holds it then), or wait for its text.
  if (WaitForSingleObject(bufferReady_, 0) != WAIT_OBJECT_0 &&
      WaitForSingleObject(dataReady_, kWriterGraceMs) == WAIT_OBJECT_0)
    Take();
}

void DbwinListener::Take() {
  // Any process may write the section at any time: copy it once, then read
  // only the copy, within its size.
  char copy[kBufferSize];
  std::memcpy(copy, view_, kBufferSize);
  DWORD writer = 0;
  std::memcpy(&writer, copy, sizeof writer);
  if (processId_ != kAnyProcess && writer != processId_) return;
  const char* text = copy + sizeof writer;
  callback_(std::string_view(text, strnlen(text, kBufferSize - sizeof writer)));
}
