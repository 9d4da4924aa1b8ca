// A listener on the system's debug-output channel, the one a debug-output
// viewer watches and OutputDebugStringA writes to: the 4096-byte section
// "DBWIN_BUFFER" (the writer's process id as a DWORD, then its text, ended by
// a NUL) and the auto-reset events "DBWIN_BUFFER_READY" (the buffer may be
// written) and "DBWIN_DATA_READY" (it holds a text).
//
// Only one listener at a time can work on the channel of a session: two of
// them take each other's texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class DbwinListener {
 public:
  // One call per text written by the chosen process, exactly as it stood in
  // the buffer (the library's texts are a line each, "\n" included), on the
  // listener's thread. It must not throw.
  using Callback = std::function<void(std::string_view text)>;

  // The size of the section: the process id and at most 4092 bytes of text.
  static constexpr std::size_t kBufferSize = 4096;

  // The process id that stands for every writer: no process has id 0.
  static constexpr std::uint32_t kAnyProcess = 0;

  // Opens (or creates) the channel and starts listening for the texts of
  // processId (of every process for kAnyProcess); those of other processes
  // are passed over. Null, with error set, when the channel cannot be opened.
  static std::unique_ptr<DbwinListener> Start(std::uint32_t processId, Callback callback, std::string& error);
  // The same for the texts of this process.
  static std::unique_ptr<DbwinListener> Start(Callback callback, std::string& error);

  ~DbwinListener();
  DbwinListener(const DbwinListener&) = delete;
  DbwinListener& operator=(const DbwinListener&) = delete;

  // Ends listening and closes the channel (it goes away unless another
  // process holds it). Every text whose OutputDebugStringA returned before
  // this call has been handed to the callback when it returns. A writer
  // caught waiting for the buffer then waits out its time-out. Stopping
  // twice is harmless.
  void Stop();

 private:
  DbwinListener(std::uint32_t processId, Callback callback) : processId_(processId), callback_(std::move(callback)) {}
  bool Open(std::string& error);
  void Run();
  void Take();

  std::uint32_t processId_;
  Callback callback_;
  void* section_ = nullptr;
  const void* view_ = nullptr;
  void* bufferReady_ = nullptr;
  void* dataReady_ = nullptr;
  void* stop_ = nullptr;
  std::thread thread_;
};
