// DataBlock: an owned byte buffer, here the MAPI entry identifier of a folder, byte for byte.
//
// The block owns its bytes outright; copying a block copies them. The tag is a 32-bit
// value carried along by assignment (always 0 in the blocks made for folder keys).
// Not thread-safe: a block belongs to the folder, and so to the request, that holds it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mailstore {

class DataBlock {
 public:
  DataBlock() = default;
  explicit DataBlock(std::span<const std::uint8_t> bytes, std::uint32_t tag = 0);
  explicit DataBlock(std::vector<std::uint8_t>&& bytes, std::uint32_t tag = 0);
  DataBlock(const DataBlock& other) = default;
  DataBlock(DataBlock&& other) noexcept = default;
  // Copies bytes, size and tag; assigning a block to itself changes nothing.
  DataBlock& operator=(const DataBlock& other);
  DataBlock& operator=(DataBlock&& other) noexcept = default;
  ~DataBlock() = default;

  void Assign(std::span<const std::uint8_t> bytes);

  // nullptr when the block is empty.
  const std::uint8_t* Data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  std::uint32_t Tag() const { return tag_; }
  void SetTag(std::uint32_t tag) { tag_ = tag; }

  friend bool operator==(const DataBlock& a, const DataBlock& b) = default;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t tag_ = 0;
};

}  // namespace mailstore
