// The stand-in's debug-output channel calls its listeners from
// OutputDebugStringA itself: a text has reached the callback when the call
// returns.
#include "debug_capture.h"

#include "standin/debug_output.h"

struct DebugOutputCapture::Listener {
  int id;
};

DebugOutputCapture::DebugOutputCapture(Callback callback)
    : listener_(new Listener{standin::AddDebugListener(std::move(callback))}) {}

DebugOutputCapture::~DebugOutputCapture() { standin::RemoveDebugListener(listener_->id); }
