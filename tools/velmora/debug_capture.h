// The library's debug-output lines of this process, handed to a callback
// while a capture lives: on the stand-in through its in-process listeners, on
// Windows from the system's debug-output channel.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class DebugOutputCapture {
 public:
  // One call per text passed to OutputDebugStringA (the library's are a line
  // each, "\n" included), one call at a time, on any thread.
  using Callback = std::function<void(std::string_view text)>;

  // Starts capturing. If that fails, error() says why and nothing is
  // captured.
  explicit DebugOutputCapture(Callback callback);
  // Stops capturing: every text whose OutputDebugStringA returned before has
  // reached the callback by then.
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  const std::string& error() const { return error_; }

 private:
  struct Listener;
  std::string error_;  // before listener_: the listener's start fills it
  std::unique_ptr<Listener> listener_;
};
