// The debug-output channel behind OutputDebugStringA: in-process listeners and
// the sink named by VELMORA_DEBUG_OUTPUT ("stderr", "stdout", or a regular
// file or FIFO appended line by line). Without either, a text goes nowhere.
// The sink is opened when the platform library loads, never blocking: a sink
// that cannot be opened (a missing folder, a folder, a device, a FIFO without
// a reader) gets one line on stderr and is not used.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>


namespace standin {

using DebugListener = std::function<void(std::string_view text)>;

// Listeners receive every text exactly as passed to OutputDebugStringA.
int AddDebugListener(DebugListener listener);
void RemoveDebugListener(int id);

// Reads VELMORA_DEBUG_OUTPUT again and opens its sink.
void ReloadDebugSink();

// Collects the texts written while it lives.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> Lines() const;
  void Clear();

 private:
  int id_;
  struct State;
  State* state_;
};

}  // namespace standin
