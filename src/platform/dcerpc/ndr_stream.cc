/*
 * Moves NDR integers and byte runs between memory and a position that only advances. The reader's
 * methods all pass through Need, so after one failure every later read fails too, and callers may
 * read several fields and test ok() once. The writer only appends, while PutU16 and PutU32
 * overwrite bytes that must already exist.
 */
#include "platform/dcerpc/ndr_stream.h"

namespace vex::rpc {

bool NdrReader::Need(std::size_t n) {
  // pos_ never exceeds the data size, so the subtraction cannot wrap, whereas pos_ + n could for a
  // huge n.
  if (!ok_ || n > data_.size() - pos_) {
    ok_ = false;
    return false;
  }
  return true;
}

bool NdrReader::Align(std::size_t n) {
  // The outer remainder turns a full step into none: for n = 4, position 6 gives 2 and position 8
  // gives 0.
  std::size_t pad = (n - pos_ % n) % n;
  if (!Need(pad)) return false;
  pos_ += pad;
  return true;
}

bool NdrReader::ReadU8(std::uint8_t& v) {
  if (!Need(1)) return false;
  v = data_[pos_++];
  return true;
}

bool NdrReader::ReadU16(std::uint16_t& v) {
  if (!Need(2)) return false;
  const std::uint8_t* p = data_.data() + pos_;
  v = big_endian_ ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
  pos_ += 2;
  return true;
}

bool NdrReader::ReadU32(std::uint32_t& v) {
  if (!Need(4)) return false;
  const std::uint8_t* p = data_.data() + pos_;
  if (big_endian_) {
    v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  } else {
    v = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  }
  pos_ += 4;
  return true;
}

bool NdrReader::ReadBytes(std::size_t n, std::span<const std::uint8_t>& out) {
  if (!Need(n)) return false;
  // The result is a view into the reader's data, not a copy.
  out = data_.subspan(pos_, n);
  pos_ += n;
  return true;
}

bool NdrReader::Skip(std::size_t n) {
  if (!Need(n)) return false;
  pos_ += n;
  return true;
}

void NdrWriter::Align(std::size_t n) {
  std::size_t pad = (n - size() % n) % n;
  WriteZeros(pad);
}

void NdrWriter::WriteU16(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v));
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void NdrWriter::WriteU32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void NdrWriter::WriteBytes(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace vex::rpc
