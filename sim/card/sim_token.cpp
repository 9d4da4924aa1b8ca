/*
 * Plays a smart-card token that takes a command, answers from its files and information blocks,
 * and records the exchange. TransmitInto leads each exchange through deciphering, fault lookup,
 * Execute, enciphering, the status word and a possible cut, all in the reused exchange_ entry.
 * Whether there is a session key is settled once, by the constructor, from information block 2.
 * TransmitInto and the methods that reset, set faults or read the trace take mutex_, while
 * Execute, its handlers and FindFault rely on the lock being held already.
 */
#include "sim/card/sim_token.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "sim/card/hex_text.h"

namespace sim {

namespace {

constexpr size_t kHeaderLength = 7;  // CLA INS P1 P2 and the three-byte length field
constexpr size_t kInfoBlockLimit = 255;

// Commands that begin so (the information command for block 2) always
// travel in the clear, in both directions.
constexpr uint8_t kClearPrefix[] = {0x80, 0x32, 0x00, 0x02, 0x00, 0x00};

bool TravelsInTheClear(std::span<const uint8_t> apdu) {
  return apdu.size() >= sizeof kClearPrefix && std::equal(std::begin(kClearPrefix), std::end(kClearPrefix), apdu.begin());
}

// The extended length field: 00 and two length bytes.
bool HasLengthField(std::span<const uint8_t> apdu) { return apdu.size() >= kHeaderLength && apdu[4] == 0; }
// High byte first: 01 00 gives 256. Callers check HasLengthField beforehand, since bytes 5 and 6
// are read here unchecked.
size_t LengthField(std::span<const uint8_t> apdu) { return static_cast<size_t>(apdu[5]) << 8 | apdu[6]; }
// An extended Le of 00 00 asks for as much as there is.
size_t ExpectedLength(std::span<const uint8_t> apdu) {
  const size_t le = LengthField(apdu);
  return le == 0 ? 65536 : le;
}

std::vector<uint8_t> DefaultInfoBlock(size_t index) {
  std::vector<uint8_t> block(32);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0x10 * index + i);
  return block;
}

std::array<std::vector<uint8_t>, 4> MakeInfoBlocks(const SimTokenConfig& config) {
  std::array<std::vector<uint8_t>, 4> blocks;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (config.infoBlocks[i]) {
      blocks[i] = *config.infoBlocks[i];
      if (blocks[i].size() > kInfoBlockLimit) blocks[i].resize(kInfoBlockLimit);  // what one Le byte can name
      continue;
    }
    blocks[i] = DefaultInfoBlock(i);
    // A generated block 2 takes the key input from byte 8 on and the protection setting in byte
    // 17. A configured block 2 is left as given, so its own content decides about protection, not
    // lineProtection.
    if (i == 2) {
      std::copy(config.keyInput.begin(), config.keyInput.end(), blocks[i].begin() + 8);
      blocks[i][17] = config.lineProtection ? 0x13 : 0x00;
    }
  }
  return blocks;
}

}  // namespace

SimToken::SimToken(SimTokenConfig config)
    : files_(MakeIdentificationRecord(config.name, config.nameLength, config.recordSize),
             std::move(config.dfSelectReply)),
      infoBlocks_(MakeInfoBlocks(config)),
      infoNamesExactLength_(config.infoNamesExactLength),
      faults_(std::move(config.faults)) {
  if (RequiresLineProtection(infoBlocks_[2])) sessionKey_ = DeriveSessionKey(infoBlocks_[2]);
}

std::vector<uint8_t> SimToken::Transmit(const std::vector<uint8_t>& apdu) {
  std::vector<uint8_t> reply;
  TransmitInto(apdu, reply);
  return reply;
}

// The exchange is built in exchange_ and copied into the trace, so that an
// exchange allocates nothing once the trace is full.
void SimToken::TransmitInto(std::span<const uint8_t> apdu, std::vector<uint8_t>& reply) {
  std::lock_guard lock(mutex_);
  TraceEntry& entry = exchange_;
  entry.command.assign(apdu.begin(), apdu.end());
  entry.clearCommand.assign(apdu.begin(), apdu.end());
  entry.enciphered = sessionKey_ && !TravelsInTheClear(apdu);
  // The seven header bytes are never enciphered, so a command without data needs no deciphering.
  if (entry.enciphered && apdu.size() > kHeaderLength) {
    ApplyKeystream(*sessionKey_, entry.clearCommand.data() + kHeaderLength, apdu.size() - kHeaderLength);
  }

  // Matched against the deciphered command, so fault prefixes are written in clear text. The
  // pointer leads into faults_ and holds only under the lock, as SetFaults replaces the vector.
  const CommandFault* fault = FindFault(entry.clearCommand);
  uint16_t statusWord = 0;
  // A fault with a status word replaces execution, so a faulted selection leaves files_ untouched;
  // a fault with only a cut still executes the command.
  if (fault != nullptr && fault->statusWord) {
    entry.reply.clear();
    statusWord = *fault->statusWord;
  } else {
    statusWord = Execute(entry.clearCommand, entry.enciphered, entry.reply);
  }
  if (entry.enciphered && !entry.reply.empty()) ApplyKeystream(*sessionKey_, entry.reply.data(), entry.reply.size());

  // Added after enciphering, so the status word travels in the clear.
  entry.reply.push_back(static_cast<uint8_t>(statusWord >> 8));
  entry.reply.push_back(static_cast<uint8_t>(statusWord & 0xFF));
  // The cut counts the status word too: 32 data bytes make a reply of 34, and a cut to 33 drops
  // the last status byte.
  if (fault != nullptr && fault->cutReplyTo && *fault->cutReplyTo < entry.reply.size()) {
    entry.reply.resize(*fault->cutReplyTo);
  }
  reply.assign(entry.reply.begin(), entry.reply.end());
  trace_.PushCopy(entry);
}

uint16_t SimToken::Execute(std::span<const uint8_t> apdu, bool enciphered, std::vector<uint8_t>& data) {
  // The buffer still holds the previous exchange's reply; without this an error status would carry
  // those old bytes.
  data.clear();
  if (apdu.size() < 4) return 0x6700;
  const uint8_t cla = apdu[0];
  const uint8_t ins = apdu[1];
  if (cla != 0x00 && cla != 0x80) return 0x6E00;
  if (cla == 0x00 && ins == 0xA4) return Select(apdu, enciphered, data);
  if (cla == 0x00 && ins == 0xB0) return ReadBinary(apdu, data);
  if (cla == 0x80 && ins == 0x32) return GetInfo(apdu, data);
  // Also reached when a known instruction comes under the other class, such as 80 A4.
  return 0x6D00;
}

// 00 A4 00 00 | 00 00 02 | file identifier.
uint16_t SimToken::Select(std::span<const uint8_t> apdu, bool enciphered, std::vector<uint8_t>& data) {
  if (apdu.size() != kHeaderLength + 2 || !HasLengthField(apdu) || LengthField(apdu) != 2) return 0x6700;
  if (apdu[2] != 0 || apdu[3] != 0) return 0x6A86;
  const uint16_t statusWord = files_.Select(static_cast<uint16_t>(apdu[7] << 8 | apdu[8]), data);
  // Under protection the identifier arrives enciphered: one that names no
  // file is taken for a command under another key.
  return enciphered && statusWord == 0x6A82 ? 0x6988 : statusWord;
}

// 00 B0 | 15-bit offset | 00 Le.
uint16_t SimToken::ReadBinary(std::span<const uint8_t> apdu, std::vector<uint8_t>& data) const {
  if (apdu.size() != kHeaderLength || !HasLengthField(apdu)) return 0x6700;
  if (apdu[2] & 0x80) return 0x6A86;  // short-identifier addressing is not offered
  // P1 gives the high seven bits of the offset: 01 20 reads from 288, and 0x7FFF is the highest
  // offset.
  return files_.ReadBinary(static_cast<size_t>(apdu[2]) << 8 | apdu[3], ExpectedLength(apdu), data);
}

// 80 32 00 block | 00 Le.
uint16_t SimToken::GetInfo(std::span<const uint8_t> apdu, std::vector<uint8_t>& data) const {
  if (apdu.size() != kHeaderLength || !HasLengthField(apdu)) return 0x6700;
  if (apdu[2] != 0 || apdu[3] >= infoBlocks_.size()) return 0x6A86;
  const std::vector<uint8_t>& block = infoBlocks_[apdu[3]];
  const size_t expected = ExpectedLength(apdu);
  // A 32-byte block asked for with another length gives 6C20, which names the right one.
  // kInfoBlockLimit keeps the size within that low byte. An Le of 00 00 counts as 65536 and is
  // refused too.
  if (infoNamesExactLength_ && expected != block.size()) return static_cast<uint16_t>(0x6C00 | block.size());
  const size_t count = std::min(expected, block.size());
  data.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
  return 0x9000;
}

// The fault's prefix against the command's upper-case hex text, digit by
// digit, without making the text.
const CommandFault* SimToken::FindFault(const std::vector<uint8_t>& clearCommand) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto matches = [&](const std::string& prefix) {
    // Keeps clearCommand[i / 2] in range below. A prefix may have an odd number of digits: "00B"
    // looks only at the high half of the second byte.
    if (prefix.size() > 2 * clearCommand.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      const uint8_t byte = clearCommand[i / 2];
      const char digit = kDigits[i % 2 == 0 ? byte >> 4 : byte & 0x0F];
      if (std::toupper(static_cast<unsigned char>(prefix[i])) != digit) return false;
    }
    return true;
  };
  // The first match wins, so a longer prefix must stand before a shorter one that it extends.
  for (const CommandFault& fault : faults_) {
    if (matches(fault.commandPrefix)) return &fault;
  }
  return nullptr;
}

// Resets the files alone; session key, faults and trace stay.
void SimToken::Reset() {
  std::lock_guard lock(mutex_);
  files_.Reset();
}

void SimToken::SetFaults(std::vector<CommandFault> faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

std::vector<TraceEntry> SimToken::Trace() const {
  std::lock_guard lock(mutex_);
  return trace_.Entries();
}

std::vector<std::string> SimToken::ReceivedCommands() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> commands;
  for (const TraceEntry& entry : trace_.Entries()) commands.push_back(ToHex(entry.clearCommand));
  return commands;
}

void SimToken::ClearTrace() {
  std::lock_guard lock(mutex_);
  trace_.Clear();
}

}  // namespace sim
