// The library's lines of this process (or of the process given, or of every
// process for DbwinListener::kAnyProcess), read from the system's
// debug-output channel as a debug-output viewer reads them, from
// construction to Stop.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/velmora/dbwin_listener.h"

class DebugLines {
 public:
  DebugLines() : DebugLines(GetCurrentProcessId()) {}
  explicit DebugLines(std::uint32_t processId) {
    std::string error;
    listener_ = DbwinListener::Start(
        processId,
        [this](std::string_view text) {
          const std::lock_guard<std::mutex> hold(lock_);
          lines_.emplace_back(text);
        },
        error);
    EXPECT_NE(listener_, nullptr) << error;
  }
  std::vector<std::string> Stop() {
    if (listener_ != nullptr) listener_->Stop();
    const std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::unique_ptr<DbwinListener> listener_;
};
