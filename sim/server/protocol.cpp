/*
 * Turns message bodies into bytes and back. Writer appends fields and returns itself for chaining;
 * Reader walks a borrowed buffer, and every read goes through Take, which holds the one bounds
 * check. The Put and Get pairs must list the same fields in the same order, since nothing on the
 * wire names them.
 */
#include "sim/server/protocol.h"

namespace sim::tokend {

Writer& Writer::U8(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

Writer& Writer::U16(uint16_t value) {
  bytes_.push_back(static_cast<uint8_t>(value));
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  return *this;
}

Writer& Writer::U32(uint32_t value) {
  // Lowest byte first: 0x00020000 goes out as 00 00 02 00.
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
  return *this;
}

Writer& Writer::Raw(const uint8_t* data, size_t size) {
  bytes_.insert(bytes_.end(), data, data + size);
  return *this;
}

Writer& Writer::Counted(const uint8_t* data, size_t size) {
  // Checked before the cast, which would turn 65536 into a count of 0.
  if (size > 0xFFFF) throw std::length_error("a counted field holds at most 65535 bytes");
  return U16(static_cast<uint16_t>(size)).Raw(data, size);
}

const uint8_t* Reader::Take(size_t size) {
  // at_ never passes size_, so the subtraction cannot wrap, while at_ + size could. A failed take
  // leaves at_ where it was.
  if (size > size_ - at_) throw ProtocolError(ErrorCode::kShortMessage, "short message: it ends inside a field");
  const uint8_t* at = data_ + at_;
  at_ += size;
  return at;
}

uint8_t Reader::U8() { return *Take(1); }

uint16_t Reader::U16() {
  const uint8_t* p = Take(2);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Reader::U32() {
  const uint8_t* p = Take(4);
  // Widened before the shift: a top byte of 0x80 or more would overflow a signed int.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::vector<uint8_t> Reader::Raw(size_t size) {
  const uint8_t* p = Take(size);
  return std::vector<uint8_t>(p, p + size);
}

std::vector<uint8_t> Reader::Counted() { return Raw(U16()); }

std::vector<uint8_t> Reader::Rest() { return Raw(size_ - at_); }

// Call it after the last field; a body of 5 bytes read with one U32 reports 1 byte left.
void Reader::End() const {
  if (at_ != size_)
    throw ProtocolError(ErrorCode::kLongMessage,
                     "long message: " + std::to_string(size_ - at_) + " byte(s) behind the last field");
}

void PutDevice(Writer& out, const DeviceInfo& d) {
  out.U16(d.id).U8(static_cast<uint8_t>(d.deviceClass)).U8(d.present ? 1 : 0);
  out.U16(d.vendorId).U16(d.productId).U16(d.versionNumber);
  out.U16(d.inputReportLength).U16(d.outputReportLength).U16(d.featureReportLength);
  out.Counted(reinterpret_cast<const uint8_t*>(d.path.data()), d.path.size());
}

DeviceInfo GetDevice(Reader& in) {
  DeviceInfo d;
  d.id = in.U16();
  d.deviceClass = static_cast<DeviceClass>(in.U8());
  d.present = in.U8() != 0;
  d.vendorId = in.U16();
  d.productId = in.U16();
  d.versionNumber = in.U16();
  d.inputReportLength = in.U16();
  d.outputReportLength = in.U16();
  d.featureReportLength = in.U16();
  const std::vector<uint8_t> path = in.Counted();
  d.path.assign(path.begin(), path.end());
  return d;
}

// The pid and two counts make the 8 bytes of kTraceRecordHeader, so a new field here changes that
// constant too.
void PutTrace(Writer& out, const TraceRecord& record) {
  out.U32(record.pid).Counted(record.command).Counted(record.reply);
}

TraceRecord GetTrace(Reader& in) {
  TraceRecord record;
  record.pid = in.U32();
  record.command = in.Counted();
  record.reply = in.Counted();
  return record;
}

std::vector<uint8_t> ErrorBody(ErrorCode code, const std::string& text) {
  Writer out;
  out.U16(static_cast<uint16_t>(code)).Counted(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return out.Bytes();
}

}  // namespace sim::tokend
