/*
 * Fills and copies the byte buffer: bytes given as a span are copied, while a vector passed as an
 * rvalue is taken over without copying them.
 */
#include "mailstore/data_block.h"

#include <utility>

namespace mailstore {

DataBlock::DataBlock(std::span<const std::uint8_t> bytes, std::uint32_t tag)
    : bytes_(bytes.begin(), bytes.end()), tag_(tag) {}

DataBlock::DataBlock(std::vector<std::uint8_t>&& bytes, std::uint32_t tag)
    : bytes_(std::move(bytes)), tag_(tag) {}

DataBlock& DataBlock::operator=(const DataBlock& other) {
  if (this != &other) {
    bytes_.assign(other.bytes_.begin(), other.bytes_.end());
    tag_ = other.tag_;
  }
  return *this;
}

// Replaces the bytes only; the tag keeps its value.
void DataBlock::Assign(std::span<const std::uint8_t> bytes) { bytes_.assign(bytes.begin(), bytes.end()); }

}  // namespace mailstore
