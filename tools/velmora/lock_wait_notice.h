// While the key check waits more than a second for the lock of a device that
// another process holds, or for a device's reply to a command, one line on
// stderr says which device and since when. The library's wait itself is not
// touched: the host only watches its lines (a transaction's begin not
// followed by the lock, a command not followed by its status word).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_examination.h"

class LockWaitNotice {
 public:
  using Clock = std::chrono::system_clock;
  // paths: the devices the library examines, in its order.
  LockWaitNotice(std::vector<std::string> paths, Clock::duration patience) : paths_(std::move(paths)), patience_(patience) {}

  // After each line the reader took in.
  void Seen(const CheckLineReader& reader, Clock::time_point now);
  // When the line is due, if a wait is going on and has not been told yet.
  std::optional<Clock::time_point> Due() const;
  // The line, once per wait, when it is due by now.
  std::optional<std::string> Take(Clock::time_point now);

 private:
  std::vector<std::string> paths_;
  Clock::duration patience_;
  // What is waited for: the lock, or the reply to a command.
  struct Wait {
    int device = -1;
    std::optional<std::string> command;
    bool operator==(const Wait&) const = default;
  };
  Wait wait_;
  std::optional<Clock::time_point> since_;
  bool told_ = false;
};

// Runs a LockWaitNotice on a thread of its own while it lives, writing its
// line with say.
class LockWaitWatch {
 public:
  LockWaitWatch(std::vector<std::string> paths, std::function<void(const std::string&)> say);
  ~LockWaitWatch();
  LockWaitWatch(const LockWaitWatch&) = delete;
  LockWaitWatch& operator=(const LockWaitWatch&) = delete;

  void Seen(const CheckLineReader& reader);

 private:
  void Run();

  LockWaitNotice notice_;
  std::function<void(const std::string&)> say_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::thread thread_;
};
