// NdrReader and NdrWriter: bounded reading and writing of NDR 2.0 primitives.
//
// A reader walks a span it does not own, in the byte order the sender's data
// representation names; every read is checked against the end, and a failed read leaves
// the reader failed for good. Alignment is relative to the start of the span. A writer
// appends little-endian data to a vector it does not own. One thread per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vex::rpc {

class NdrReader {
 public:
  NdrReader(std::span<const std::uint8_t> data, bool big_endian) : data_(data), big_endian_(big_endian) {}

  bool Align(std::size_t n);
  bool ReadU8(std::uint8_t& v);
  bool ReadU16(std::uint16_t& v);
  bool ReadU32(std::uint32_t& v);
  bool ReadBytes(std::size_t n, std::span<const std::uint8_t>& out);
  bool Skip(std::size_t n);

  bool ok() const { return ok_; }
  bool big_endian() const { return big_endian_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }

 private:
  bool Need(std::size_t n);

  std::span<const std::uint8_t> data_;
  bool big_endian_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

class NdrWriter {
 public:
  // `base` is the offset in `out` that alignment is counted from.
  explicit NdrWriter(std::vector<std::uint8_t>& out) : out_(out), base_(out.size()) {}

  void Align(std::size_t n);
  void WriteU8(std::uint8_t v) { out_.push_back(v); }
  void WriteU16(std::uint16_t v);
  void WriteU32(std::uint32_t v);
  void WriteBytes(std::span<const std::uint8_t> bytes);
  void WriteZeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  std::size_t size() const { return out_.size() - base_; }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t base_;
};

// Little-endian helpers for PDU fields written in place.
void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v);
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v);

}  // namespace vex::rpc
