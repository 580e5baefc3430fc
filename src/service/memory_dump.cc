/*
 * Prints memory that may be partly unreadable. StackWindowFor chooses the ranges; WriteMemoryDump
 * walks a range in 16-byte steps, taking the bytes from a supplied copy or through ReadMemory, and
 * FormatDumpLine lays them over a template of question marks. A count below 16 marks the end of
 * the readable bytes and stops the dump.
 */
#include "service/memory_dump.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "service/report_line.h"

namespace service {
namespace {

constexpr std::size_t kLineBytes = 16;

}  // namespace

std::size_t ReadMemory(std::uintptr_t address, void* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    // A page at a time, so a read that crosses into an unreadable page keeps what it got.
    const std::uintptr_t at = address + done;
    // At 0x1FF8 this is 8, so a 16-byte read there is split into two reads of 8.
    const std::size_t to_page_end = 4096 - (at & 4095);
    const std::size_t step = std::min(length - done, to_page_end);
    iovec local{static_cast<char*>(out) + done, step};
    iovec remote{reinterpret_cast<void*>(at), step};
    ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < step) break;
  }
  return done;
}

StackWindow StackWindowFor(std::uintptr_t stack_pointer, std::uintptr_t frame_pointer) {
  const std::uintptr_t sp = stack_pointer & ~std::uintptr_t{15};
  const std::uintptr_t bp = frame_pointer & ~std::uintptr_t{15};
  // The signed difference turns a frame pointer below the stack pointer into a negative value,
  // which the clamp normally raises to 1024. A distance of 768 gives 1280.
  std::int64_t length = static_cast<std::int64_t>(bp - sp) + 512;
  length = std::clamp<std::int64_t>(length, 1024, 4096);
  StackWindow window;
  window.stack = {sp, static_cast<std::size_t>(length)};
  if (bp < sp || bp >= sp + static_cast<std::size_t>(length)) window.frame = {bp, 512};
  return window;
}

void FormatDumpLine(char* line, std::uintptr_t address, const std::uint8_t* data, std::size_t count) {
  // Sixteen digits, a colon and a space put the first hex cell at column 18. With three columns
  // per byte, the characters start at 18 + 48 + 2 = 68, just after the asterisk.
  std::snprintf(line, 96, "%016lX: ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??  *................*",
                static_cast<unsigned long>(address));
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count && i < kLineBytes; ++i) {
    char* cell = line + 18 + i * 3;
    cell[0] = kHex[data[i] >> 4];
    cell[1] = kHex[data[i] & 15];
    const unsigned char c = data[i];
    line[18 + kLineBytes * 3 + 2 + i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  }
}

void WriteMemoryDump(int level, std::uintptr_t address, std::size_t length, const std::uint8_t* bytes,
                     std::size_t readable) {
  length -= length % kLineBytes;
  ReportLine(level, "Memory dump %016lX, length %d", static_cast<unsigned long>(address), static_cast<int>(length));
  for (std::size_t offset = 0; offset < length; offset += kLineBytes) {
    std::uint8_t data[kLineBytes];
    std::size_t count;
    if (bytes != nullptr) {
      // With 20 readable bytes, offset 16 yields 4 and any later offset 0.
      count = offset < readable ? std::min(kLineBytes, readable - offset) : 0;
      std::memcpy(data, bytes + offset, count);
    } else {
      count = ReadMemory(address + offset, data, kLineBytes);
    }
    char line[96];
    FormatDumpLine(line, address + offset, data, count);
    ReportLine(level, "  %s", line);
    // Tested after the line is written, so the partial line still appears.
    if (count < kLineBytes) break;
  }
}

}  // namespace service
