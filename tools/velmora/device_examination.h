// What the library's debug-output lines of one key check show per device.
// The lines name no device: the examination of each device is told apart by
// its shape (the provider's open, the verifying transaction with the
// information command, the check's transaction with its three commands), and
// the n-th examination belongs to the n-th device that the library keeps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ExaminedCommand {
  std::string command;                // the APDU as hex text
  std::optional<std::string> status;  // the status word as four hex digits; none when the exchange failed
  std::optional<std::string> reply;   // the reply data as hex text, if any came
};

struct DeviceExamination {
  std::vector<std::string> lines;  // the lines as written, GBK texts included
  std::vector<ExaminedCommand> commands;
  std::optional<std::string> infoBlock;  // information block 2 as hex text
  std::optional<bool> lineProtection;    // from byte 17 of the block
  std::optional<std::string> storedName;
  std::optional<std::string> filter;
  std::string failure;  // the failing command's result code and text (GBK), or the failing step
  std::optional<std::string> cause;  // the lowest fault the lines show
  bool matches = false;
  std::string verdict;  // "matches", "another name", "no name", "command failed", "not opened", "not examined"
  std::string reason;
};

class CheckLineReader {
 public:
  // One text of the library ("[pid-tid] " prefix, indentation, "\n").
  void Feed(std::string_view text);

  // The examinations so far, each with its verdict.
  std::vector<DeviceExamination> Examinations() const;
  // The index of the device being examined, -1 before the first.
  int CurrentDevice() const { return static_cast<int>(devices_.size()) - 1; }
  // Whether the last device's transaction has begun and not yet got its lock.
  bool BeginningTransaction() const { return beginning_; }
  // The command whose reply has not come yet, if one is under way.
  const std::optional<std::string>& PendingCommand() const { return pending_; }

 private:
  struct Progress {
    int transactionsEnded = 0;
    bool failedBeforeFirstEnd = false;
    bool done = false;
  };
  void Start();
  void Note(std::string_view body);
  void NoteCause(std::string_view body);

  std::vector<DeviceExamination> devices_;
  Progress progress_;
  bool beginning_ = false;
  std::optional<std::string> pending_;
};

// The text of a line without its "[pid-tid] " prefix, indentation and line end.
std::string_view LineBody(std::string_view text);
