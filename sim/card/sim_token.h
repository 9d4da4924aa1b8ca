// SimToken: a token of the family at APDU level. It holds MF, DF01 and the
// identification record 0001, answers SELECT, READ BINARY and the
// information command 80 32 with the status words of a real card, keeps its
// side of line protection, and offers fault knobs and a trace for tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/card/record_ring.h"
#include "sim/card/token.h"
#include "sim/card/token_files.h"
#include "sim/card/token_protection.h"

namespace sim {

// A fault for the commands whose deciphered form, as upper-case hex text,
// begins with commandPrefix (any case; an empty prefix matches every command).
struct CommandFault {
  std::string commandPrefix;
  std::optional<uint16_t> statusWord;  // answer with this status word alone, without running the command
  std::optional<size_t> cutReplyTo;    // send at most this many reply bytes (status word included)
};

struct SimTokenConfig {
  // Identification record 0001: see MakeIdentificationRecord. The name may
  // hold zero bytes; nameLength 0 or 0xFF means no name.
  std::string name = "KDXCSP_52_73_2G";
  std::optional<uint8_t> nameLength;  // byte 4; the name's length when not set
  size_t recordSize = 76;
  // Reply data of a successful select of DF01.
  std::vector<uint8_t> dfSelectReply;

  // Information block 2: byte 17 is 0x13 when lineProtection is on, 0
  // otherwise; bytes 8 to 11 are the session-key input.
  bool lineProtection = false;
  std::array<uint8_t, 4> keyInput = {0x11, 0x22, 0x33, 0x44};
  // Raw replacement of a whole information block (at most 255 bytes are
  // kept). A raw block 2 decides line protection by its own byte 17.
  std::array<std::optional<std::vector<uint8_t>>, 4> infoBlocks;
  // When set, an information command whose Le differs from the block's length
  // is answered 6Cxx with the exact length, and only that Le gets the data.
  bool infoNamesExactLength = false;

  // The first fault whose prefix matches applies.
  std::vector<CommandFault> faults;
};

// One exchange as the token saw it.
struct TraceEntry {
  std::vector<uint8_t> command;       // as it came on the wire
  std::vector<uint8_t> clearCommand;  // deciphered; equal to command when it came in the clear
  std::vector<uint8_t> reply;         // as sent on the wire: data (enciphered when protected), SW1 SW2
  bool enciphered = false;            // the exchange ran under line protection
};

class SimToken : public Token {
 public:
  explicit SimToken(SimTokenConfig config = {});

  std::vector<uint8_t> Transmit(const std::vector<uint8_t>& apdu) override;
  void TransmitInto(std::span<const uint8_t> apdu, std::vector<uint8_t>& reply) override;

  // Back to power-up: MF selected, no elementary file. Trace and faults stay.
  void Reset();
  void SetFaults(std::vector<CommandFault> faults);

  // The last kRecordCapacity exchanges, oldest first.
  std::vector<TraceEntry> Trace() const;
  // The deciphered commands received so far, as upper-case hex text.
  std::vector<std::string> ReceivedCommands() const;
  void ClearTrace();

  bool LineProtected() const { return sessionKey_.has_value(); }

 private:
  // Each writes the reply data into `data` and returns the status word.
  uint16_t Execute(std::span<const uint8_t> apdu, bool enciphered, std::vector<uint8_t>& data);
  uint16_t Select(std::span<const uint8_t> apdu, bool enciphered, std::vector<uint8_t>& data);
  uint16_t ReadBinary(std::span<const uint8_t> apdu, std::vector<uint8_t>& data) const;
  uint16_t GetInfo(std::span<const uint8_t> apdu, std::vector<uint8_t>& data) const;
  const CommandFault* FindFault(const std::vector<uint8_t>& clearCommand) const;

  mutable std::mutex mutex_;  // front ends may be driven from several threads
  TokenFiles files_;
  std::array<std::vector<uint8_t>, 4> infoBlocks_;
  bool infoNamesExactLength_;
  std::optional<SessionKey> sessionKey_;
  std::vector<CommandFault> faults_;
  RecordRing<TraceEntry> trace_;
  TraceEntry exchange_;  // the exchange under way, built in buffers kept from one to the next
};

}  // namespace sim
