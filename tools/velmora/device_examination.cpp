#include "device_examination.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "library_lines.h"

namespace {

namespace line = library_line;

constexpr std::string_view kInfoCommand = "80320002";
constexpr std::string_view kReadCommand = "00B0";
constexpr size_t kProtectionByte = 17;
constexpr std::string_view kProtectionRequired = "13";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool Is(const LibraryLine& format, std::string_view body) { return MatchLine(format, body).has_value(); }

bool OpenFailure(std::string_view body) {
  return Is(line::kBotCreateFailed, body) || Is(line::kHidCreateFailed, body) || Is(line::kHidCapsFailed, body) ||
         Is(line::kHidReportLength, body);
}

bool BeginFailure(std::string_view body) {
  return Is(line::kBeginFailed, body) || Is(line::kRelockFailed, body) || Is(line::kLockFailed, body);
}

bool StartsDevice(std::string_view body) {
  return Is(line::kHidOpenBegins, body) || Is(line::kBotCreateFailed, body) || Is(line::kBeginIn, body);
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// A status word as four hex digits.
std::string StatusText(std::string_view hex) { return std::string(4 - std::min<size_t>(4, hex.size()), '0') + Upper(hex); }

std::string WindowsError(std::string_view hex) {
  return "Windows error " + std::to_string(std::strtoul(std::string(hex).c_str(), nullptr, 16)) + " (0x" +
         std::string(hex) + ")";
}

// The code and its text of a failure line, the text's padding cut to single
// blanks: "0x80006A82 RT_FILE_NOT_FOUND //...".
std::string FailureOf(const std::vector<std::string_view>& fields) {
  std::string failure = "0x" + std::string(fields[2]) + " ";
  for (char c : fields[3])
    if (c != ' ' || failure.back() != ' ') failure += c;
  while (failure.back() == ' ') failure.pop_back();
  return failure;
}

// The fault a transport line tells, if it tells one.
std::optional<std::string> TransportCause(std::string_view body) {
  struct Call {
    const LibraryLine& line;
    const char* what;
  };
  static const Call kCalls[] = {{line::kSetFeatureFailed, "HidD_SetFeature"},
                                {line::kGetFeatureFailed, "HidD_GetFeature"},
                                {line::kWriteFileFailed, "WriteFile"},
                                {line::kReadFileFailed, "ReadFile"}};
  for (const Call& call : kCalls)
    if (const auto fields = MatchLine(call.line, body); fields && (*fields)[0].find_first_not_of('0') != std::string_view::npos)
      return std::string(call.what) + " failed with " + WindowsError((*fields)[0]);
  if (const auto fields = MatchLine(line::kBotWriteRetried, body))
    return "writing the command failed with " + WindowsError((*fields)[1]);
  if (const auto fields = MatchLine(line::kBotReadRetried, body))
    return "reading the reply failed with " + WindowsError((*fields)[1]);
  if (const auto fields = MatchLine(line::kNoStatusWord, body))
    return "the reply of " + std::string((*fields)[2]) + " byte(s) holds no status word";
  if (Is(line::kHidReplyTooLong, body) || Is(line::kFrameTooLong, body) || Is(line::kHidReportLength, body))
    return std::string(body);
  return std::nullopt;
}

void Judge(DeviceExamination& device) {
  const auto read = std::find_if(device.commands.begin(), device.commands.end(),
                                 [](const ExaminedCommand& c) { return StartsWith(c.command, kReadCommand); });
  if (device.commands.empty()) {
    device.verdict = "not opened";
    device.reason = device.failure.empty() ? "the device could not be opened" : device.failure;
  } else if (!device.failure.empty()) {
    device.verdict = "command failed";
    device.reason = device.commands.back().command + " failed: " + device.failure;
  } else if (device.storedName) {
    const std::string filter = device.filter.value_or("");
    device.matches = filter.find(Upper(*device.storedName)) != std::string::npos;
    device.verdict = device.matches ? "matches" : "another name";
    device.reason = "the stored name \"" + *device.storedName + "\"" + (device.matches ? " occurs in " : " does not occur in ") +
                    filter;
  } else if (read != device.commands.end() && (read->status == "9000" || read->status == "0000")) {
    device.matches = true;
    device.verdict = "no name";
    device.reason = "the identification record holds no name, which matches";
  } else {
    device.verdict = "not examined";
    device.reason = "the check's commands did not all run";
  }
}

}  // namespace

std::string_view LineBody(std::string_view text) {
  // Drops a "[...] " prefix. "[THidTSP::OpenDevice" has no "] " and stays whole, which
  // StartsDevice relies on.
  if (StartsWith(text, "[")) {
    if (const size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

void CheckLineReader::Start() {
  devices_.emplace_back();
  progress_ = {};
  pending_.reset();
}

void CheckLineReader::Feed(std::string_view text) {
  const std::string_view body = LineBody(text);
  // Until the current device is done, a starting line belongs to it: "BeginTransaction In" after
  // "[THidTSP::OpenDevice" opens no second entry.
  if ((devices_.empty() || progress_.done) && StartsDevice(body)) Start();
  if (devices_.empty()) return;  // the device listing before the first examination
  devices_.back().lines.emplace_back(text);
  Note(body);
}

// The first fault of the exchange under way, kept until the exchange ends:
// a fault an exchange got over (a retry that worked) is none.
void CheckLineReader::NoteCause(std::string_view body) {
  DeviceExamination& device = devices_.back();
  if (!device.cause)
    if (auto cause = TransportCause(body)) device.cause = std::move(cause);
}

void CheckLineReader::Note(std::string_view body) {
  DeviceExamination& device = devices_.back();
  if (Is(line::kBeginIn, body)) beginning_ = true;
  if (Is(line::kBeginOut, body) || BeginFailure(body)) beginning_ = false;
  if (const auto fields = MatchLine(line::kNameCompared, body)) {
    device.filter = std::string((*fields)[0]);
    device.storedName = std::string((*fields)[1]);
    return;
  }
  if (progress_.done) return;  // closing lines of the device
  NoteCause(body);
  if (const auto fields = MatchLine(line::kCommand, body)) {
    device.commands.push_back({std::string((*fields)[0]), std::nullopt, std::nullopt});
    device.cause.reset();
    pending_ = device.commands.back().command;
  } else if (const auto reply = MatchLine(line::kReplyWithData, body); reply && !device.commands.empty()) {
    device.commands.back().status = StatusText((*reply)[0]);
    device.commands.back().reply = std::string((*reply)[2]);
    pending_.reset();
  } else if (const auto status = MatchLine(line::kReplyStatus, body); status && !device.commands.empty()) {
    device.commands.back().status = StatusText((*status)[0]);
    pending_.reset();
  } else if (Is(line::kExchangeFailed, body)) {
    pending_.reset();
  } else if (const auto error = MatchLine(line::kCommandError, body)) {
    device.failure = FailureOf(*error);
    if (!device.cause && !device.commands.empty() && device.commands.back().status)
      device.cause = device.commands.back().command + " refused with status word " + *device.commands.back().status;
    if (progress_.transactionsEnded == 0) progress_.failedBeforeFirstEnd = true;
  } else if (OpenFailure(body) || BeginFailure(body)) {
    device.failure = std::string(body);
    progress_.done = true;
  } else if (Is(line::kEndOut, body)) {
    ++progress_.transactionsEnded;
    progress_.done = progress_.transactionsEnded == 2 || progress_.failedBeforeFirstEnd;
  }
  // The information block comes with the information command's reply.
  if (!device.commands.empty()) {
    const ExaminedCommand& info = device.commands.front();
    if (!device.infoBlock && StartsWith(info.command, kInfoCommand) && info.status == "9000" && info.reply) {
      device.infoBlock = info.reply;
      if (info.reply->size() >= 2 * kProtectionByte + 2)
        device.lineProtection = info.reply->substr(2 * kProtectionByte, 2) == kProtectionRequired;
    }
  }
}

std::vector<DeviceExamination> CheckLineReader::Examinations() const {
  std::vector<DeviceExamination> judged = devices_;
  for (DeviceExamination& device : judged) {
    Judge(device);
    if (device.matches) device.cause.reset();
  }
  return judged;
}
