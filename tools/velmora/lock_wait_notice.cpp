#include "lock_wait_notice.h"

#include "local_time.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(1);

}  // namespace

void LockWaitNotice::Seen(const CheckLineReader& reader, Clock::time_point now) {
  if (!reader.BeginningTransaction() && !reader.PendingCommand()) {
    since_.reset();
    return;
  }
  const Wait wait{reader.CurrentDevice(), reader.BeginningTransaction() ? std::nullopt : reader.PendingCommand()};
  if (since_ && wait_ == wait) return;  // the lines of the same wait
  wait_ = wait;
  since_ = now;
  told_ = false;
}

std::optional<LockWaitNotice::Clock::time_point> LockWaitNotice::Due() const {
  // Once told, there is no due time, so the thread sleeps until the next change instead of
  // spinning on a past one.
  if (!since_ || told_) return std::nullopt;
  return *since_ + patience_;
}

std::optional<std::string> LockWaitNotice::Take(Clock::time_point now) {
  const auto due = Due();
  if (!due || now < *due) return std::nullopt;
  told_ = true;
  const bool known = wait_.device >= 0 && static_cast<size_t>(wait_.device) < paths_.size();
  const std::string device = known ? paths_[wait_.device] : "a device";
  const std::string since = "velmora: waiting since " + TimeOfDay(*since_, false) + " for ";
  if (wait_.command) return since + device + " to answer " + *wait_.command;
  return since + device + ", which another process holds";
}

// thread_ is the last member, so Run starts only when the mutex, condition variable and flag
// exist.
LockWaitWatch::LockWaitWatch(std::vector<std::string> paths, std::function<void(const std::string&)> say)
    : notice_(std::move(paths), kPatience), say_(std::move(say)), thread_([this] { Run(); }) {}

LockWaitWatch::~LockWaitWatch() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void LockWaitWatch::Seen(const CheckLineReader& reader) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    notice_.Seen(reader, LockWaitNotice::Clock::now());
  }
  changed_.notify_all();
}

void LockWaitWatch::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopping_) {
    if (const auto due = notice_.Due()) {
      changed_.wait_until(guard, *due);
    } else {
      changed_.wait(guard);
    }
    // A wake may come early, so Take checks the time again; say_ runs with the mutex held and must
    // not call Seen.
    if (const auto line = notice_.Take(LockWaitNotice::Clock::now())) say_(*line);
  }
}
