// ByteStream: a growable in-memory byte buffer with a read/write position.
//
// It carries every intermediate result of payload transcoding, deciphered credentials
// and binary version stamps, so its memory is zeroed whenever it is reallocated or
// released. When a write outruns the capacity, the capacity at least doubles (and is at
// least 1024 bytes beyond the size needed), so a stream written piece by piece costs
// time linear in its size. A stream may be given a largest size: writes past it fail and
// growth never reserves beyond it. Invariant: position <= size <= capacity <= largest
// size. Owned by one request on one thread; not thread-safe.
//
// The four callback adapters feed streams and fixed buffers to the crypto engine and
// take its output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vex {

class ByteStream {
 public:
  static constexpr int kGrowth = 1024;
  static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);
  enum class Origin { kBegin, kCurrent, kEnd };

  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  ByteStream(ByteStream&& other) noexcept;
  ByteStream& operator=(ByteStream&& other) noexcept;
  ~ByteStream();

  // Writes `count` bytes at the position; answers `count`, or 0 when `count` is not
  // positive, the write would pass the largest size or memory is short (nothing is
  // written then).
  int Write(const void* data, int count);
  int WriteByte(std::uint8_t value);
  // Reads up to `count` bytes from the position; answers how many were copied.
  int Read(void* buffer, int count);
  // Refused when the target lies before the start or beyond the size.
  bool Seek(std::int64_t offset, Origin origin);
  // 0 releases the buffer; otherwise the buffer becomes exactly `size` bytes (refused
  // beyond the largest size).
  bool SetSize(std::size_t size);
  // Zeroes the whole capacity and frees it; size and position return to 0.
  void Release();
  // A new stream holding exactly the used bytes, positioned at the start.
  ByteStream Copy() const;
  // Grows the capacity to at least `capacity` bytes now, for a writer that knows roughly
  // how much is coming (size and position stay); a request beyond the largest size
  // reserves up to it. False when memory is short.
  bool Reserve(std::size_t capacity);
  // The most bytes the stream may ever hold; refused (false) below its current size.
  bool SetMaxSize(std::size_t max_size);
  std::size_t MaxSize() const { return max_size_; }

  // The bytes that streams on the calling thread have copied or wiped so far (writes,
  // reads, moves on reallocation, wiping on release): their work, which tests compare
  // with the sizes involved to see that it stays linear.
  static std::uint64_t ThreadBytesMoved();

  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  std::size_t Position() const { return position_; }
  std::size_t Capacity() const { return capacity_; }
  bool Modified() const { return modified_; }
  void ClearModified() { modified_ = false; }

 private:
  bool Grow(std::size_t needed);
  bool Reallocate(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
  std::size_t written_ = 0;  // bytes of the buffer ever written; the rest is still zero
  std::size_t max_size_ = kUnlimited;
  bool modified_ = false;
};

// Crypto engine callback shapes: a read callback delivers up to `max` bytes and answers
// how many (0 at the end); a write callback takes `length` bytes and answers true when it
// took them all.
using CryptoReadCallback = int (*)(unsigned char* buffer, int max, void* context);
using CryptoWriteCallback = bool (*)(const unsigned char* data, int length, void* context);

// A fixed buffer with its length (or capacity) and an offset, for the bounded adapters.
struct BoundedBuffer {
  unsigned char* data = nullptr;
  int length = 0;
  int offset = 0;
};

// Context: a ByteStream. Reads from its position.
int StreamReadCallback(unsigned char* buffer, int max, void* context);
// Context: a ByteStream. Writes at its position; true only when all bytes were taken.
bool StreamWriteCallback(const unsigned char* data, int length, void* context);
// Context: a BoundedBuffer. Delivers min(max, bytes left) and advances the offset.
int BoundedReadCallback(unsigned char* buffer, int max, void* context);
// Context: a BoundedBuffer. Takes the bytes only when they all fit.
bool BoundedWriteCallback(const unsigned char* data, int length, void* context);

}  // namespace vex
