// The simulated token's file system: the master file MF (3F00), the dedicated
// file DF01 and, inside it, the identification record 0001; the current
// selection, and SELECT and READ BINARY on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr uint16_t kMasterFileId = 0x3F00;
inline constexpr uint16_t kDedicatedFileId = 0xDF01;
inline constexpr uint16_t kIdentificationRecordId = 0x0001;

// The identification record: bytes 0 to 3 zero, byte 4 the name length
// (lengthByte, or the name's length when not given), the name from byte 5,
// zeros to the end. The record has size bytes, at least 5; a name longer
// than the room behind byte 4 is cut at the end of the record.
std::vector<uint8_t> MakeIdentificationRecord(std::string_view name, std::optional<uint8_t> lengthByte, size_t size);

class TokenFiles {
 public:
  TokenFiles(std::vector<uint8_t> record, std::vector<uint8_t> dfSelectReply);

  // Each command writes its reply data into `data` (empty when there is
  // none) and returns its status word.
  // Selects by file identifier: MF and DF01 from anywhere, 0001 inside DF01.
  // An unknown identifier answers 6A82 and keeps the selection.
  uint16_t Select(uint16_t fid, std::vector<uint8_t>& data);
  // Reads the selected elementary file from offset, at most maxLength bytes:
  // 6986 without one, 6B00 from an offset at or past its end.
  uint16_t ReadBinary(size_t offset, size_t maxLength, std::vector<uint8_t>& data) const;
  // Back to the state after power-up: MF selected, no elementary file.
  void Reset();

 private:
  std::vector<uint8_t> record_;
  std::vector<uint8_t> dfSelectReply_;
  bool inDedicatedFile_ = false;
  bool recordSelected_ = false;
};

}  // namespace sim
