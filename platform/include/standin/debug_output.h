// The debug-output channel behind OutputDebugStringA: in-process listeners and
// the sink named by VELMORA_DEBUG_OUTPUT ("stderr", or a file appended line by
// line). Without either, a text goes nowhere.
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

// Reads VELMORA_DEBUG_OUTPUT again (it is otherwise read at the first output).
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
