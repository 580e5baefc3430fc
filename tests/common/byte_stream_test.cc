/*
 * Exercises a growable in-memory stream with one position shared by reads and writes. Writing past
 * the capacity reallocates, and old buffers are wiped before they are freed; a byte counter and a
 * hook on the freeing show the cost and the wiping. The tests also cover the size limit, moving
 * and copying, and the callback adapters through which a cipher reads from and writes to a stream
 * or a fixed buffer.
 */
#include "common/byte_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/secure_memory.h"

namespace {

using vex::ByteStream;

TEST(ByteStream, WriteGrowsBeyondNeedAndReadsBack) {
  ByteStream s;
  EXPECT_EQ(s.Write("abc", 3), 3);
  EXPECT_EQ(s.Capacity(), 3u + ByteStream::kGrowth);
  EXPECT_EQ(s.Size(), 3u);
  EXPECT_EQ(s.Position(), 3u);
  EXPECT_TRUE(s.Modified());
  // Writing left the position at the end, so a read needs a seek first. From 1, a request for 8
  // bytes gets the 2 that are left, and the next one gets 0.
  ASSERT_TRUE(s.Seek(1, ByteStream::Origin::kBegin));
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_STREQ(buf, "bc");
  EXPECT_EQ(s.Read(buf, 8), 0);
  // Overwrite in the middle keeps the size.
  ASSERT_TRUE(s.Seek(-2, ByteStream::Origin::kEnd));
  EXPECT_EQ(s.WriteByte('X'), 1);
  EXPECT_EQ(s.Size(), 3u);
  EXPECT_EQ(std::memcmp(s.Data(), "aXc", 3), 0);
}

TEST(ByteStream, CountsAndSeeksAtTheEdges) {
  ByteStream s;
  EXPECT_EQ(s.Write("x", 0), 0);
  // A zero or negative count writes nothing and does not even allocate.
  EXPECT_EQ(s.Write("x", -1), 0);
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_EQ(s.Capacity(), 0u);
  s.Write("abcd", 4);
  EXPECT_TRUE(s.Seek(0, ByteStream::Origin::kEnd));
  EXPECT_TRUE(s.Seek(4, ByteStream::Origin::kBegin));
  // The end itself is a valid position, since appending starts there; one beyond it is not. A
  // refused seek leaves the position alone, as the last check shows.
  EXPECT_FALSE(s.Seek(5, ByteStream::Origin::kBegin));
  EXPECT_FALSE(s.Seek(1, ByteStream::Origin::kEnd));
  EXPECT_FALSE(s.Seek(-5, ByteStream::Origin::kCurrent));
  EXPECT_EQ(s.Position(), 4u);
}

TEST(ByteStream, SetSize) {
  ByteStream s;
  s.Write("abcdef", 6);
  // Shrinking trims the capacity to the exact size and pulls the position back from 6 to 3, so
  // that it never lies behind the end.
  ASSERT_TRUE(s.SetSize(3));
  EXPECT_EQ(s.Size(), 3u);
  EXPECT_EQ(s.Capacity(), 3u);
  EXPECT_EQ(s.Position(), 3u);
  // Size 0 gives the buffer up altogether, yet the stream stays usable and the next write starts
  // at position 0.
  ASSERT_TRUE(s.SetSize(0));
  EXPECT_EQ(s.Data(), nullptr);
  EXPECT_EQ(s.Write("z", 1), 1);
  EXPECT_EQ(s.Position(), 1u);
  EXPECT_EQ(s.Size(), 1u);
  EXPECT_EQ(s.Data()[0], 'z');
}

TEST(ByteStream, AWriterThatOutrunsTheCapacityDoublesIt) {
  ByteStream s;
  const std::vector<unsigned char> piece(1000, 0x5A);
  // The counter runs on for the whole thread, so only the difference belongs to this stream.
  const std::uint64_t before = ByteStream::ThreadBytesMoved();
  std::size_t capacity = 0;
  int reallocations = 0;
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(s.Write(piece.data(), 1000), 1000);
    if (s.Capacity() != capacity) {
      EXPECT_GE(s.Capacity(), 2 * capacity);
      capacity = s.Capacity();
      ++reallocations;
    }
  }
  // Released before the counter is read, so that wiping the last buffer is counted too.
  s.Release();
  // 10 MB written: each byte is written and wiped once, and the doublings move and wipe
  // at most twice the final size (with growth by a fixed step it would be thousands).
  EXPECT_LE(ByteStream::ThreadBytesMoved() - before, 6u * 10000 * 1000);
  // The first buffer holds at least 1000 bytes and each later one at least doubles: after 15
  // allocations that is 1000 × 2^14, about 16.4 million, more than the 10 million needed.
  EXPECT_LE(reallocations, 15);
}

TEST(ByteStream, TheLargestSizeBoundsWritesAndGrowth) {
  ByteStream s;
  ASSERT_TRUE(s.SetMaxSize(5000));
  const std::vector<unsigned char> bytes(3000, 1);
  EXPECT_EQ(s.Write(bytes.data(), 3000), 3000);
  // 3000 + 2001 is one over the limit and nothing is stored; the 2000 below end exactly on it.
  EXPECT_EQ(s.Write(bytes.data(), 2001), 0);  // all or nothing
  EXPECT_EQ(s.Size(), 3000u);
  EXPECT_EQ(s.Write(bytes.data(), 2000), 2000);
  EXPECT_EQ(s.WriteByte(1), 0);
  EXPECT_LE(s.Capacity(), 5000u);
  EXPECT_FALSE(s.SetSize(5001));
  EXPECT_FALSE(s.SetMaxSize(4999));  // below what it holds
  EXPECT_TRUE(s.Seek(0, ByteStream::Origin::kBegin));
  EXPECT_EQ(s.Write(bytes.data(), 3000), 3000);  // overwriting stays within it

  ByteStream r;
  ASSERT_TRUE(r.SetMaxSize(10000));
  // Asking for more than the limit succeeds but is cut to 10000, so a true answer does not promise
  // the requested capacity.
  EXPECT_TRUE(r.Reserve(1 << 20));
  EXPECT_EQ(r.Capacity(), 10000u);
  ByteStream moved = std::move(r);
  EXPECT_EQ(moved.MaxSize(), 10000u);
  // The limit travels with the contents, and the emptied stream falls back to having none.
  EXPECT_EQ(r.MaxSize(), ByteStream::kUnlimited);
}

TEST(ByteStream, CopyHoldsExactlyTheUsedBytes) {
  ByteStream s;
  s.Write("hello", 5);
  ByteStream c = s.Copy();
  EXPECT_EQ(c.Size(), 5u);
  EXPECT_EQ(c.Capacity(), 5u);
  EXPECT_EQ(std::memcmp(c.Data(), "hello", 5), 0);
}

std::vector<std::vector<unsigned char>> g_freed;
// Copies the bytes while they can still be read, because the memory is gone after the hook
// returns.
void Record(const void* data, std::size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
  g_freed.emplace_back(p, p + size);
}

TEST(ByteStream, MemoryIsZeroedOnReallocationAndRelease) {
  g_freed.clear();
  {
    // Declared before the stream, so it is destroyed after it and still sees the stream's last
    // buffer being freed.
    vex::testing::ScopedSecureFreeHook hook(Record);
    ByteStream s;
    std::vector<unsigned char> secret(3000, 0xA5);
    s.Write(secret.data(), 100);
    s.Write(secret.data(), 3000);  // reallocates
    s.SetSize(50);                 // reallocates again
    s.Reserve(1 << 20);            // and again, far beyond what is then written
    s.Seek(0, ByteStream::Origin::kEnd);
    s.Write(secret.data(), 2000);
  }
  // Four buffers: those replaced by the 3000-byte write, by SetSize and by Reserve, and the final
  // one freed by the destructor. The last 2000 bytes fit into the reserve and free nothing.
  ASSERT_EQ(g_freed.size(), 4u);
  EXPECT_GE(g_freed.back().size(), 1u << 20);
  // The whole capacity is checked, not just the 2050 bytes in use at the end.
  for (const auto& buffer : g_freed) {
    for (unsigned char b : buffer) ASSERT_EQ(b, 0);
  }
}

TEST(ByteStream, CryptoCallbackAdapters) {
  ByteStream in;
  in.Write("0123456789", 10);
  in.Seek(0, ByteStream::Origin::kBegin);
  unsigned char chunk[16];
  // Ten bytes come out as 4, then the remaining 6 although 16 were asked for, then 0 as the end of
  // the input.
  EXPECT_EQ(vex::StreamReadCallback(chunk, 4, &in), 4);
  EXPECT_EQ(vex::StreamReadCallback(chunk, 16, &in), 6);
  EXPECT_EQ(vex::StreamReadCallback(chunk, 4, &in), 0);

  ByteStream out;
  EXPECT_TRUE(vex::StreamWriteCallback(reinterpret_cast<const unsigned char*>("ab"), 2, &out));
  // A negative length is a failure here and leaves the stream as it was.
  EXPECT_FALSE(vex::StreamWriteCallback(reinterpret_cast<const unsigned char*>("ab"), -1, &out));
  EXPECT_EQ(out.Size(), 2u);

  unsigned char fixed[5] = {'v', 'w', 'x', 'y', 'z'};
  vex::BoundedBuffer reader{fixed, 5, 0};
  EXPECT_EQ(vex::BoundedReadCallback(chunk, 3, &reader), 3);
  EXPECT_EQ(vex::BoundedReadCallback(chunk, 3, &reader), 2);
  EXPECT_EQ(vex::BoundedReadCallback(chunk, 3, &reader), 0);

  unsigned char target[4] = {};
  vex::BoundedBuffer writer{target, 4, 0};
  EXPECT_TRUE(vex::BoundedWriteCallback(reinterpret_cast<const unsigned char*>("abc"), 3, &writer));
  // 3 + 2 exceeds the 4 bytes of room, so the write is refused whole: the offset stays at 3 and
  // the last byte is untouched.
  EXPECT_FALSE(vex::BoundedWriteCallback(reinterpret_cast<const unsigned char*>("de"), 2, &writer));
  EXPECT_EQ(writer.offset, 3);
  EXPECT_EQ(target[3], 0);
}

}  // namespace
