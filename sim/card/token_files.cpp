/*
 * Builds the identification record and answers SELECT and READ BINARY from two flags. Select moves
 * them and ReadBinary only tests one, so DF01 and then 0001 must be selected before a read. Both
 * clear the caller's buffer first, so a refusal leaves no old reply data.
 */
#include "sim/card/token_files.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

constexpr size_t kNameLengthOffset = 4;
constexpr size_t kNameOffset = 5;

}  // namespace

std::vector<uint8_t> MakeIdentificationRecord(std::string_view name, std::optional<uint8_t> lengthByte, size_t size) {
  std::vector<uint8_t> record(std::max(size, kNameOffset), 0);
  record[kNameLengthOffset] = lengthByte.value_or(static_cast<uint8_t>(name.size()));
  // The minimum of 5 bytes above keeps this subtraction from wrapping.
  const size_t copied = std::min(name.size(), record.size() - kNameOffset);
  std::copy_n(name.begin(), copied, record.begin() + kNameOffset);
  return record;
}

TokenFiles::TokenFiles(std::vector<uint8_t> record, std::vector<uint8_t> dfSelectReply)
    : record_(std::move(record)), dfSelectReply_(std::move(dfSelectReply)) {}

uint16_t TokenFiles::Select(uint16_t fid, std::vector<uint8_t>& data) {
  data.clear();
  switch (fid) {
    case kMasterFileId:
      Reset();
      return 0x9000;
    case kDedicatedFileId:
      inDedicatedFile_ = true;
      // Selecting DF01 again drops the record, so reads answer 6986 until 0001 is selected.
      recordSelected_ = false;
      data.assign(dfSelectReply_.begin(), dfSelectReply_.end());
      return 0x9000;
    case kIdentificationRecordId:
      if (!inDedicatedFile_) break;
      recordSelected_ = true;
      return 0x9000;
    default:
      break;
  }
  return 0x6A82;
}

uint16_t TokenFiles::ReadBinary(size_t offset, size_t maxLength, std::vector<uint8_t>& data) const {
  data.clear();
  if (!recordSelected_) return 0x6986;
  if (offset >= record_.size()) return 0x6B00;
  // Offset 70 of 76 gives at most 6 bytes, and a short read still answers 9000.
  const size_t count = std::min(maxLength, record_.size() - offset);
  const auto from = record_.begin() + static_cast<std::ptrdiff_t>(offset);
  data.assign(from, from + static_cast<std::ptrdiff_t>(count));
  return 0x9000;
}

void TokenFiles::Reset() {
  inDedicatedFile_ = false;
  recordSelected_ = false;
}

}  // namespace sim
