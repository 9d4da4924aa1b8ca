// Windows: the texts of this process on the system's debug-output channel.
#include "debug_capture.h"

#include "dbwin_listener.h"

struct DebugOutputCapture::Listener {
  std::unique_ptr<DbwinListener> dbwin;
};

DebugOutputCapture::DebugOutputCapture(Callback callback)
    : listener_(new Listener{DbwinListener::Start(std::move(callback), error_)}) {}

DebugOutputCapture::~DebugOutputCapture() = default;
