/*
 * Rebuilds, from the debug-output lines of a key check, what happened to each device and why it
 * did or did not match. Feed strips a line with LineBody, opens a new DeviceExamination when a
 * starting line follows a finished device, and passes the body to Note. Note fills in commands,
 * statuses, failures and names, and tracks in progress_ when the device is finished. Examinations
 * then has Judge derive the verdicts. Lines must be fed in the order they were written, since a
 * status belongs to the last command seen.
 */
#include "device_examination.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr std::string_view kInfoCommand = "80320002";
constexpr std::string_view kReadCommand = "00B0";
constexpr size_t kProtectionByte = 17;
constexpr std::string_view kProtectionRequired = "13";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The texts are compared as they are written, uneven blanks included. The last one carries a
// varying value, so only its beginning and end are compared.
bool OpenFailure(std::string_view body) {
  return body == "CreateFile ==INVALID_HANDLE_VALUE" || body == "CreateFile==false" ||
         body == "GetHidCap(hHandle,hidp_cap)=false" || (StartsWith(body, "wReportLength=") && body.ends_with("out of range"));
}

bool BeginFailure(std::string_view body) {
  return StartsWith(body, "BeginTransaction err") || StartsWith(body, "DBM_BeginTransaction err");
}

bool StartsDevice(std::string_view body) {
  return body == "[THidTSP::OpenDevice" || body == "CreateFile ==INVALID_HANDLE_VALUE" || body == "BeginTransaction In";
}

// "SW:0x9000,szReply[0x20]:2021..." / "SW:0x6a82" / "SW:0xc,iRet=-1"
void NoteStatus(ExaminedCommand& command, std::string_view body) {
  // Skips "SW:0x". For "SW:0xc,iRet=-1" the rest is "c,iRet=-1", and the iRet after the comma
  // makes the status "failed" whatever the word says.
  std::string_view rest = body.substr(5);
  const size_t comma = rest.find(',');
  const std::string_view word = rest.substr(0, comma);
  if (comma != std::string_view::npos && StartsWith(rest.substr(comma + 1), "iRet=")) {
    command.status = "failed";
    return;
  }
  // Pads to four digits and raises the case, so that "0" becomes "0000" and "6a82" becomes "6A82";
  // the min keeps the subtraction from wrapping on a longer word.
  std::string status(4 - std::min<size_t>(4, word.size()), '0');
  for (char c : word) status += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  command.status = status;
  if (const size_t colon = rest.find("]:"); colon != std::string_view::npos) command.reply = rest.substr(colon + 2);
}

// "DBM Error:api/Velmora/dbm,123,ret=0x80006A82,RT_FILE_NOT_FOUND   //..."
std::string FailureOf(std::string_view body) {
  const size_t ret = body.find(",ret=");
  if (ret == std::string_view::npos) return std::string(body);
  // The code and its text, the text's padding cut to single blanks.
  std::string failure;
  // Only the first comma, between code and text, becomes a blank: "0x80006A82,RT_FILE_NOT_FOUND
  // //" ends as "0x80006A82 RT_FILE_NOT_FOUND //".
  for (char c : body.substr(ret + 5)) {
    if (c == ',' && failure.find(' ') == std::string::npos) c = ' ';
    if (c != ' ' || (!failure.empty() && failure.back() != ' ')) failure += c;
  }
  while (!failure.empty() && failure.back() == ' ') failure.pop_back();
  return failure;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The order of the branches decides: a failure outranks a stored name, and a missing name counts
// as a match only when the read command succeeded.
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
    // Only the stored name is raised to upper case; the filter is searched as logged. An empty
    // stored name is found in any filter and so matches.
    device.matches = device.filter.find(Upper(*device.storedName)) != std::string::npos;
    device.verdict = device.matches ? "matches" : "another name";
    device.reason = "the stored name \"" + *device.storedName + "\"" + (device.matches ? " occurs in " : " does not occur in ") +
                    device.filter;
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

void CheckLineReader::Note(std::string_view body) {
  DeviceExamination& device = devices_.back();
  if (body == "BeginTransaction In") beginning_ = true;
  if (body == "BeginTransaction Out" || BeginFailure(body)) beginning_ = false;
  if (StartsWith(body, "g_szFilter:")) {
    // Without ",szInfo:" the length is so large that substr takes the whole rest as the filter,
    // and storedName stays unset. This comes before the done test, so the line counts after the
    // last transaction too.
    const size_t info = body.find(",szInfo:");
    device.filter = body.substr(11, info - 11);
    if (info != std::string_view::npos) device.storedName = std::string(body.substr(info + 8));
    return;
  }
  if (progress_.done) return;  // closing lines of the device
  if (StartsWith(body, "szCommand:")) {
    device.commands.push_back({std::string(body.substr(10)), "", ""});
  } else if (StartsWith(body, "SW:0x") && !device.commands.empty()) {
    ExaminedCommand& command = device.commands.back();
    NoteStatus(command, body);
    if (StartsWith(command.command, kInfoCommand) && command.status == "9000") {
      device.infoBlock = command.reply;
      // The reply is hex text, two digits a byte: byte 17 is digits 34 and 35, so at least 36 are
      // needed. A shorter reply leaves lineProtection untouched.
      if (command.reply.size() >= 2 * kProtectionByte + 2)
        device.lineProtection = command.reply.substr(2 * kProtectionByte, 2) == kProtectionRequired;
    }
  } else if (StartsWith(body, "DBM Error:")) {
    device.failure = FailureOf(body);
    if (progress_.transactionsEnded == 0) progress_.failedBeforeFirstEnd = true;
  } else if (OpenFailure(body) || BeginFailure(body)) {
    device.failure = std::string(body);
    progress_.done = true;
  } else if (body == "EndTransaction out") {
    ++progress_.transactionsEnded;
    // A device normally ends with its second transaction; after a DBM error in the first one, the
    // first end already finishes it.
    progress_.done = progress_.transactionsEnded == 2 || progress_.failedBeforeFirstEnd;
  }
}

std::vector<DeviceExamination> CheckLineReader::Examinations() const {
  // Judging a copy leaves devices_ as fed, so this can be called between lines; an unfinished
  // device is judged on what it has so far.
  std::vector<DeviceExamination> judged = devices_;
  for (DeviceExamination& device : judged) Judge(device);
  return judged;
}
