/*
 * Keeps a byte buffer that grows on demand and clears old memory before giving it up. Writes go
 * through Grow, which picks the new capacity, and Reallocate, which moves the bytes; reads and
 * seeks move only the position. Every path that drops a buffer ends in Free, which passes the
 * number of bytes written to SecureFree, so written_ has to cover every byte stored. The callbacks
 * at the end wrap Read and Write, or a BoundedBuffer, in the shapes the crypto engine calls.
 */
#include "common/byte_stream.h"

#include <cstring>
#include <limits>
#include <utility>

#include "common/secure_memory.h"

namespace vex {
namespace {

// Per thread, so counting needs no lock. It is never reset, so a caller measures a piece of work
// by the difference of two readings.
thread_local std::uint64_t t_bytes_moved = 0;

void Moved(std::size_t bytes) { t_bytes_moved += bytes; }

// Wipes and frees a buffer of which `written` bytes were ever written.
void Free(std::uint8_t* data, std::size_t capacity, std::size_t written) {
  Moved(written < capacity ? written : capacity);
  SecureFree(data, capacity, written);
}

}  // namespace

std::uint64_t ByteStream::ThreadBytesMoved() { return t_bytes_moved; }

// The source ends up like a default-constructed stream, its limit included, so its destructor
// frees nothing and it can be used again.
ByteStream::ByteStream(ByteStream&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      position_(std::exchange(other.position_, 0)),
      written_(std::exchange(other.written_, 0)),
      max_size_(std::exchange(other.max_size_, kUnlimited)),
      modified_(std::exchange(other.modified_, false)) {}

ByteStream& ByteStream::operator=(ByteStream&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    position_ = std::exchange(other.position_, 0);
    written_ = std::exchange(other.written_, 0);
    max_size_ = std::exchange(other.max_size_, kUnlimited);
    modified_ = std::exchange(other.modified_, false);
  }
  return *this;
}

ByteStream::~ByteStream() { Release(); }

bool ByteStream::Reserve(std::size_t capacity) {
  if (capacity > max_size_) capacity = max_size_;
  return capacity <= capacity_ || Reallocate(capacity);
}

bool ByteStream::SetMaxSize(std::size_t max_size) {
  if (max_size < size_) return false;
  max_size_ = max_size;
  return true;
}

bool ByteStream::Grow(std::size_t needed) {
  if (needed > max_size_) return false;
  if (needed <= capacity_) return true;
  // Doubling keeps the copies of a stream written piece by piece linear in its size.
  std::size_t capacity = needed <= max_size_ - kGrowth ? needed + kGrowth : max_size_;
  // Past half the limit, doubling would exceed it or overflow, so the limit itself becomes the
  // capacity. Otherwise the larger of needed + 1024 and twice the old capacity wins: an unlimited
  // empty stream written up to byte 100 gets 1124 bytes, and a write ending at 1125 then gets
  // 2248, not 2149.
  if (capacity_ > max_size_ / 2) {
    capacity = max_size_;
  } else if (capacity < 2 * capacity_) {
    capacity = 2 * capacity_;
  }
  return Reallocate(capacity);
}

bool ByteStream::Reallocate(std::size_t capacity) {
  // The new block is obtained before the old one is touched, so a failure leaves the stream as it
  // was.
  auto* grown = static_cast<std::uint8_t*>(SecureAlloc(capacity));
  if (grown == nullptr) return false;
  if (data_ != nullptr) {
    std::memcpy(grown, data_, size_);
    Moved(size_);
    Free(data_, capacity_, written_);
  }
  data_ = grown;
  capacity_ = capacity;
  written_ = size_;
  return true;
}

int ByteStream::Write(const void* data, int count) {
  if (count <= 0 || data == nullptr) return 0;
  const std::size_t end = position_ + static_cast<std::size_t>(count);
  if (!Grow(end)) return 0;
  std::memcpy(data_ + position_, data, static_cast<std::size_t>(count));
  Moved(static_cast<std::size_t>(count));
  position_ = end;
  if (position_ > size_) size_ = position_;
  if (position_ > written_) written_ = position_;
  modified_ = true;
  return count;
}

int ByteStream::WriteByte(std::uint8_t value) { return Write(&value, 1); }

int ByteStream::Read(void* buffer, int count) {
  if (count <= 0 || buffer == nullptr || position_ >= size_) return 0;
  std::size_t n = size_ - position_;
  if (n > static_cast<std::size_t>(count)) n = static_cast<std::size_t>(count);
  std::memcpy(buffer, data_ + position_, n);
  Moved(n);
  position_ += n;
  return static_cast<int>(n);
}

bool ByteStream::Seek(std::int64_t offset, Origin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case Origin::kBegin:
      base = 0;
      break;
    case Origin::kCurrent:
      base = static_cast<std::int64_t>(position_);
      break;
    case Origin::kEnd:
      base = static_cast<std::int64_t>(size_);
      break;
  }
  // Only a positive offset can overflow, because base is never negative. With size 10 and position
  // 4, kCurrent with -5 gives -1 and is refused below, while kEnd with 0 gives 10 and is allowed.
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) return false;
  const std::int64_t target = base + offset;
  if (target < 0 || static_cast<std::uint64_t>(target) > size_) return false;
  position_ = static_cast<std::size_t>(target);
  return true;
}

bool ByteStream::SetSize(std::size_t size) {
  if (size == 0) {
    Release();
    modified_ = true;
    return true;
  }
  if (size > max_size_) return false;
  auto* resized = static_cast<std::uint8_t*>(SecureAlloc(size));
  if (resized == nullptr) return false;
  if (data_ != nullptr) {
    const std::size_t kept = size < size_ ? size : size_;
    std::memcpy(resized, data_, kept);
    Moved(kept);
    Free(data_, capacity_, written_);
  }
  data_ = resized;
  capacity_ = size;
  size_ = size;
  // Counts the whole block as written, because Copy fills it directly through data_ without going
  // through Write.
  written_ = size;
  if (position_ > size_) position_ = size_;
  modified_ = true;
  return true;
}

void ByteStream::Release() {
  if (data_ != nullptr) Free(data_, capacity_, written_);
  data_ = nullptr;
  capacity_ = 0;
  size_ = 0;
  position_ = 0;
  written_ = 0;
}

// The copy does not inherit the size limit. When memory is short it comes back empty, which a
// caller can tell only by comparing sizes.
ByteStream ByteStream::Copy() const {
  ByteStream copy;
  if (size_ > 0 && copy.SetSize(size_)) {
    std::memcpy(copy.data_, data_, size_);
    Moved(size_);
    copy.position_ = 0;
    copy.modified_ = false;
  }
  return copy;
}

int StreamReadCallback(unsigned char* buffer, int max, void* context) {
  if (context == nullptr) return 0;
  return static_cast<ByteStream*>(context)->Read(buffer, max);
}

bool StreamWriteCallback(const unsigned char* data, int length, void* context) {
  if (context == nullptr || length < 0) return false;
  if (length == 0) return true;
  return static_cast<ByteStream*>(context)->Write(data, length) == length;
}

int BoundedReadCallback(unsigned char* buffer, int max, void* context) {
  auto* bounded = static_cast<BoundedBuffer*>(context);
  if (bounded == nullptr || buffer == nullptr || max <= 0) return 0;
  const int left = bounded->length - bounded->offset;
  if (left <= 0) return 0;
  const int n = max < left ? max : left;
  std::memcpy(buffer, bounded->data + bounded->offset, static_cast<std::size_t>(n));
  bounded->offset += n;
  return n;
}

bool BoundedWriteCallback(const unsigned char* data, int length, void* context) {
  auto* bounded = static_cast<BoundedBuffer*>(context);
  if (bounded == nullptr || length < 0) return false;
  // Comparing with the space left, rather than adding length to offset, cannot overflow while 0 <=
  // offset <= length. With length 16 and offset 10, 7 bytes are refused and the offset stays at
  // 10.
  if (length > bounded->length - bounded->offset) return false;
  if (length > 0) std::memcpy(bounded->data + bounded->offset, data, static_cast<std::size_t>(length));
  bounded->offset += length;
  return true;
}

}  // namespace vex
