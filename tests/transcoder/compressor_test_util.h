// Helpers of the block compressor tests: whole-buffer wrappers around the callback
// interface, a bit writer for hand-made streams, and sample inputs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "transcoder/block_compressor.h"

namespace vex::test {

using Bytes = std::vector<std::uint8_t>;

// Context of both read callbacks. It does not own the data, which must outlive the call, and each
// wrapper starts with a fresh one.
struct ReadSource {
  const Bytes* data;
  std::size_t position = 0;
  int max_chunk = 1 << 30;  // a smaller value makes the source deliver short reads
};

inline int ReadChunk(unsigned char* buffer, int max, void* context) {
  auto* source = static_cast<ReadSource*>(context);
  const std::size_t left = source->data->size() - source->position;
  // The smallest of the three limits wins: 10 bytes read with a max_chunk of 4 arrive as 4, 4 and
  // 2, and then 0 marks the end.
  const int n = static_cast<int>(std::min<std::size_t>({left, static_cast<std::size_t>(max),
                                                        static_cast<std::size_t>(source->max_chunk)}));
  std::copy_n(source->data->data() + source->position, n, buffer);
  source->position += static_cast<std::size_t>(n);
  return n;
}

inline bool AppendByte(unsigned char byte, void* context) {
  static_cast<Bytes*>(context)->push_back(byte);
  return true;
}

inline Bytes Compress(const Bytes& input, int max_chunk = 1 << 30) {
  ReadSource source{&input, 0, max_chunk};
  Bytes out;
  EXPECT_EQ(CompressStream(ReadChunk, &source, AppendByte, &out), kCompressOk);
  return out;
}

// Serves both as the result of a run and as the context in which AppendBlock collects the output.
struct Decoded {
  int status = -1;
  Bytes bytes;
  std::vector<int> block_sizes;
  std::size_t bytes_read = 0;  // calls of the byte-read callback
  int refuse_from_block = -1;  // the block-write callback refuses this block and later ones
};

inline unsigned char ReadByte(void* context) {
  auto* source = static_cast<ReadSource*>(context);
  // The position moves on even past the end, so it counts calls: six reads of a 4-byte stream
  // leave it at 6, the last two having returned 0.
  const std::size_t i = source->position++;
  return i < source->data->size() ? (*source->data)[i] : 0;
}

inline bool AppendBlock(const unsigned char* data, int length, void* context) {
  auto* decoded = static_cast<Decoded*>(context);
  // The number of blocks accepted so far is the index of the incoming one. With a limit of 1 the
  // first passes (0 < 1) and the second is refused; as a refused block is not recorded, later ones
  // would be refused too.
  if (decoded->refuse_from_block >= 0 &&
      static_cast<int>(decoded->block_sizes.size()) >= decoded->refuse_from_block) {
    return false;
  }
  decoded->bytes.insert(decoded->bytes.end(), data, data + length);
  decoded->block_sizes.push_back(length);
  return true;
}

inline Decoded Decompress(const Bytes& stream, int refuse_from_block = -1) {
  ReadSource source{&stream};
  Decoded decoded;
  decoded.refuse_from_block = refuse_from_block;
  decoded.status = DecompressStream(ReadByte, &source, AppendBlock, &decoded);
  decoded.bytes_read = source.position;
  return decoded;
}

// Most significant bit first, padded with zeros to a byte boundary by Flush.
class TestBitWriter {
 public:
  // Bits are appended behind what the vector already holds, so a header has to be written first,
  // and the vector must outlive the writer.
  explicit TestBitWriter(Bytes& out) : out_(out) {}
  ~TestBitWriter() { Flush(); }
  // Bits of the value above count are dropped and a count of 0 writes nothing. Putting 1 in 1 bit,
  // 2 in 5 and 7 in 4 gives 1 00010 0111, which Flush completes to 0x89 0xC0.
  void Put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      current_ = static_cast<std::uint8_t>((current_ << 1) | ((value >> i) & 1));
      if (++bits_ == 8) {
        out_.push_back(current_);
        bits_ = 0;
        current_ = 0;
      }
    }
  }
  void Flush() {
    // Filling up the byte resets the bit count to 0, so a second call, such as the destructor's,
    // adds nothing.
    if (bits_ > 0) Put(0, 8 - bits_);
  }

 private:
  Bytes& out_;
  std::uint8_t current_ = 0;
  int bits_ = 0;
};

inline Bytes RandomBytes(std::size_t n, std::uint32_t seed, int alphabet = 256, int first = 0) {
  std::mt19937 random(seed);
  // The standard does not fix how this distribution maps the generator's output, so the bytes for
  // a seed can differ between libraries; tests should not hard-code them.
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(first + pick(random));
  return out;
}

// A folder-tree document of about `target` bytes as UTF-16LE, the way payloads carry it.
inline Bytes FolderDocumentUtf16(std::size_t target, std::uint32_t seed) {
  static const char* const kNames[] = {"Inbox", "Sent Items", "Deleted Items", "Projects", "Archive 2023",
                                       "Customers", "Invoices", "Travel", "Newsletters", "Team Meetings"};
  std::mt19937 random(seed);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<mailstoreFolderTree user=\"jdoe\">\n";
  int id = 1000;
  // Each character becomes two bytes, hence the doubling. The loop ends at or above the target, so
  // the final resize always returns exactly that many bytes.
  while (xml.size() * 2 < target) {
    const int depth = static_cast<int>(random() % 4);
    xml += std::string(static_cast<std::size_t>(2 + depth * 2), ' ');
    xml += "<folder id=\"" + std::to_string(id++) + "\" name=\"" + kNames[random() % 10] + " " +
           std::to_string(random() % 500) + "\" type=\"" + (random() % 3 == 0 ? "contacts" : "mail") +
           "\" redirect=\"" + (random() % 2 ? "true" : "false") + "\" unread=\"" +
           std::to_string(random() % 100) + "\"/>\n";
  }
  xml += "</mailstoreFolderTree>\n";
  Bytes out;
  for (char c : xml) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  out.resize(std::min(out.size(), target));
  return out;
}

}  // namespace vex::test
