/*
 * Two resumable converters do the main work: they take source and target positions by reference,
 * advance them a whole sequence at a time, and stop with a result that says why. The whole-text
 * functions drive them in a loop over a small stack buffer, turning an error stop into U+FFFD and
 * a full buffer into another round. The UTF-8 stream converter passes the caller's buffers
 * straight to them in lenient mode and hands the stop positions back. The UTF-16LE converter goes
 * its own way and just joins or splits bytes, without looking at surrogates.
 */
#include "common/utf.h"

#include <algorithm>

#include "common/secure_memory.h"

namespace vex {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxLegal = 0x10FFFF;

constexpr bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Trailing bytes after a lead byte; 0xFF marks a byte that cannot lead.
int TrailingBytes(unsigned char lead) {
  if (lead < 0x80) return 0;
  // 80-BF are continuation bytes, and C0 and C1 could only start two-byte forms of values below
  // 0x80, so none of them can lead.
  if (lead < 0xC2) return -1;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  // F5 and above would decode past U+10FFFF. F4 can do so too, which is why IsLegalUtf8 limits its
  // second byte.
  if (lead < 0xF5) return 3;
  return -1;
}

// Well-formedness of one sequence of `length` bytes (lead byte included).
bool IsLegalUtf8(const unsigned char* s, int length) {
  unsigned char a;
  const unsigned char* p = s + length;
  // The cases fall through from the last byte back to the lead, with p stepping down, so case 2
  // looks at the second byte whatever the length.
  switch (length) {
    default:
      return false;
    case 4:
      if ((a = *--p) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 3:
      if ((a = *--p) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 2:
      if ((a = *--p) > 0xBF) return false;
      switch (*s) {
        // E0 9F BF would spell U+07FF, which fits in two bytes; E0 A0 80 is U+0800, the first
        // value that needs three.
        case 0xE0:
          if (a < 0xA0) return false;
          break;
        // The same rule for four bytes: F0 90 80 80 is U+10000, and a smaller second byte would
        // give a value that three bytes can hold.
        case 0xF0:
          if (a < 0x90) return false;
          break;
        case 0xF4:
          // The second byte after F4 must be a continuation byte too (80-8F); the
          // reference table's test alone would let 00-7F through.
          if (a < 0x80 || a > 0x8F) return false;
          break;
        default:
          if (a < 0x80) return false;
      }
      [[fallthrough]];
    case 1:
      if (*s >= 0x80 && *s < 0xC2) return false;
  }
  return *s <= 0xF4;
}

}  // namespace

UtfResult ConvertUtf8ToUtf16(const unsigned char*& src, const unsigned char* src_end, char16_t*& dst,
                             char16_t* dst_end, UtfMode mode) {
  while (src < src_end) {
    const int extra = TrailingBytes(*src);
    if (extra < 0) return UtfResult::kSourceIllegal;
    // extra leaves out the lead byte, so equality already means a byte is lacking: E2 82 at the
    // end has extra 2 and 2 bytes left.
    if (extra >= src_end - src) {
      // Cut short: ill-formed already if the bytes present cannot start a sequence.
      for (const unsigned char* p = src + 1; p < src_end; ++p) {
        if ((*p & 0xC0) != 0x80) return UtfResult::kSourceIllegal;
      }
      return UtfResult::kSourceExhausted;
    }
    if (!IsLegalUtf8(src, extra + 1)) return UtfResult::kSourceIllegal;
    char32_t ch = 0;
    switch (extra) {
      case 0:
        ch = src[0];
        break;
      case 1:
        ch = (char32_t(src[0] & 0x1F) << 6) | (src[1] & 0x3F);
        break;
      case 2:
        ch = (char32_t(src[0] & 0x0F) << 12) | (char32_t(src[1] & 0x3F) << 6) | (src[2] & 0x3F);
        break;
      default:
        ch = (char32_t(src[0] & 0x07) << 18) | (char32_t(src[1] & 0x3F) << 12) | (char32_t(src[2] & 0x3F) << 6) |
             (src[3] & 0x3F);
        break;
    }
    if (ch <= 0xFFFF) {
      if (dst >= dst_end) return UtfResult::kTargetExhausted;
      // ED A0 80 passes the legality test and decodes to D800. Lenient mode writes one U+FFFD for
      // it, so a surrogate pair encoded as two such sequences yields two.
      if (IsHighSurrogate(ch) || IsLowSurrogate(ch)) {
        if (mode == UtfMode::kStrict) return UtfResult::kSourceIllegal;
        *dst++ = static_cast<char16_t>(kReplacement);
      } else {
        *dst++ = static_cast<char16_t>(ch);
      }
    } else if (ch > kMaxLegal) {
      if (mode == UtfMode::kStrict) return UtfResult::kSourceIllegal;
      if (dst >= dst_end) return UtfResult::kTargetExhausted;
      *dst++ = static_cast<char16_t>(kReplacement);
    } else {
      // A pair is written whole or not at all, so a full target never separates its halves.
      if (dst_end - dst < 2) return UtfResult::kTargetExhausted;
      // U+1F600 becomes 0xF600 here; its upper ten bits 0x3D give D83D and its lower ten bits
      // 0x200 give DE00.
      ch -= 0x10000;
      *dst++ = static_cast<char16_t>((ch >> 10) + 0xD800);
      *dst++ = static_cast<char16_t>((ch & 0x3FF) + 0xDC00);
    }
    // The source moves after the output is written. Early returns therefore leave src at the start
    // of the sequence, and a call with a fresh target resumes without loss.
    src += extra + 1;
  }
  return UtfResult::kOk;
}

UtfResult ConvertUtf16ToUtf8(const char16_t*& src, const char16_t* src_end, unsigned char*& dst,
                             unsigned char* dst_end, UtfMode mode) {
  while (src < src_end) {
    char32_t ch = *src;
    int consumed = 1;
    if (IsHighSurrogate(ch)) {
      // A high surrogate in last place is reported in lenient mode too, because its partner may
      // arrive with the next block.
      if (src + 1 >= src_end) return UtfResult::kSourceExhausted;
      char32_t low = src[1];
      if (IsLowSurrogate(low)) {
        // D83D DE00 gives 0xF400 + 0x200 + 0x10000 = U+1F600.
        ch = ((ch - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
        consumed = 2;
      } else if (mode == UtfMode::kStrict) {
        return UtfResult::kSourceIllegal;
      }
    } else if (IsLowSurrogate(ch) && mode == UtfMode::kStrict) {
      return UtfResult::kSourceIllegal;
    }
    // An unpaired surrogate let through by lenient mode takes three bytes: D800 becomes ED A0 80.
    const int bytes = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    if (dst_end - dst < bytes) return UtfResult::kTargetExhausted;
    switch (bytes) {
      case 1:
        *dst++ = static_cast<unsigned char>(ch);
        break;
      case 2:
        *dst++ = static_cast<unsigned char>(0xC0 | (ch >> 6));
        *dst++ = static_cast<unsigned char>(0x80 | (ch & 0x3F));
        break;
      case 3:
        *dst++ = static_cast<unsigned char>(0xE0 | (ch >> 12));
        *dst++ = static_cast<unsigned char>(0x80 | ((ch >> 6) & 0x3F));
        *dst++ = static_cast<unsigned char>(0x80 | (ch & 0x3F));
        break;
      default:
        *dst++ = static_cast<unsigned char>(0xF0 | (ch >> 18));
        *dst++ = static_cast<unsigned char>(0x80 | ((ch >> 12) & 0x3F));
        *dst++ = static_cast<unsigned char>(0x80 | ((ch >> 6) & 0x3F));
        *dst++ = static_cast<unsigned char>(0x80 | (ch & 0x3F));
        break;
    }
    src += consumed;
  }
  return UtfResult::kOk;
}

void Utf8ToUtf16Replacing(std::string_view in, std::u16string& out) {
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = src + in.size();
  char16_t buffer[512];
  while (src < end) {
    char16_t* dst = buffer;
    // kTargetExhausted needs no branch below: the next round starts with an empty buffer, and
    // since a sequence yields at most two units, it always makes progress.
    UtfResult r = ConvertUtf8ToUtf16(src, end, dst, buffer + 512, UtfMode::kLenient);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    // The good text before the stop is already appended, so the mark lands in its place: 41 E2 82
    // 42 becomes A, U+FFFD, B.
    if (r == UtfResult::kSourceIllegal || r == UtfResult::kSourceExhausted) {
      out.push_back(static_cast<char16_t>(kReplacement));
      // Skip the lead byte and any continuation bytes that belonged to it.
      ++src;
      while (src < end && (*src & 0xC0) == 0x80) ++src;
    }
  }
  SecureZero(buffer, sizeof(buffer));
}

void Utf16ToUtf8Replacing(std::u16string_view in, std::string& out) {
  const char16_t* src = in.data();
  const char16_t* end = src + in.size();
  unsigned char buffer[1024];
  while (src < end) {
    unsigned char* dst = buffer;
    // Strict mode makes unpaired surrogates stop the converter; lenient mode would write them out
    // as three-byte sequences instead of letting U+FFFD replace them.
    UtfResult r = ConvertUtf16ToUtf8(src, end, dst, buffer + sizeof(buffer), UtfMode::kStrict);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(dst - buffer));
    // Just the one bad unit is skipped, since the unit after an unpaired high surrogate may be
    // good text: D800 0041 becomes U+FFFD and A.
    if (r == UtfResult::kSourceIllegal || r == UtfResult::kSourceExhausted) {
      out.append("\xEF\xBF\xBD");
      ++src;
    }
  }
  SecureZero(buffer, sizeof(buffer));
}

std::u16string ToUtf16(std::string_view in) {
  std::u16string out;
  // Enough for any input, as no sequence yields more units than it has bytes.
  out.reserve(in.size());
  Utf8ToUtf16Replacing(in, out);
  return out;
}

std::string ToUtf8(std::u16string_view in) {
  std::string out;
  // A starting size that suits ASCII; other units take up to three bytes and make the string grow.
  out.reserve(in.size());
  Utf16ToUtf8Replacing(in, out);
  return out;
}

bool IsWellFormedUtf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i])) {
      if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) return false;
      // Steps over the low half, which the next round would otherwise take for an unpaired one.
      ++i;
    } else if (IsLowSurrogate(text[i])) {
      return false;
    }
  }
  return true;
}

namespace {
CodeCvtResult ToCodeCvt(UtfResult r) {
  switch (r) {
    case UtfResult::kOk:
      return CodeCvtResult::kOk;
    // Both kinds of shortage become kPartial; the caller tells them apart by the positions handed
    // back.
    case UtfResult::kSourceExhausted:
    case UtfResult::kTargetExhausted:
      return CodeCvtResult::kPartial;
    default:
      return CodeCvtResult::kError;
  }
}
}  // namespace

CodeCvtResult UTF8StreamCodeCvtFacet::in(const char* from, const char* from_end, const char*& from_next,
                                         char16_t* to, char16_t* to_end, char16_t*& to_next) const {
  auto* src = reinterpret_cast<const unsigned char*>(from);
  char16_t* dst = to;
  UtfResult r =
      ConvertUtf8ToUtf16(src, reinterpret_cast<const unsigned char*>(from_end), dst, to_end, UtfMode::kLenient);
  // The positions are set whatever the result, so on an error from_next points at the offending
  // sequence.
  from_next = reinterpret_cast<const char*>(src);
  to_next = dst;
  return ToCodeCvt(r);
}

CodeCvtResult UTF8StreamCodeCvtFacet::out(const char16_t* from, const char16_t* from_end,
                                          const char16_t*& from_next, char* to, char* to_end,
                                          char*& to_next) const {
  const char16_t* src = from;
  auto* dst = reinterpret_cast<unsigned char*>(to);
  UtfResult r =
      ConvertUtf16ToUtf8(src, from_end, dst, reinterpret_cast<unsigned char*>(to_end), UtfMode::kLenient);
  from_next = src;
  to_next = reinterpret_cast<char*>(dst);
  return ToCodeCvt(r);
}

int UTF8StreamCodeCvtFacet::length(const char* from, const char* from_end, std::size_t max) const {
  char16_t scratch[256];
  const auto* src = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(from_end);
  std::size_t produced = 0;
  while (src < end && produced < max) {
    // Keeps the total within max: for 300 units the rounds get room for 256 and then 44.
    std::size_t room = std::min<std::size_t>(256, max - produced);
    char16_t* dst = scratch;
    const unsigned char* before = src;
    UtfResult r = ConvertUtf8ToUtf16(src, end, dst, scratch + room, UtfMode::kLenient);
    produced += static_cast<std::size_t>(dst - scratch);
    // With room for one unit and a four-byte sequence next, nothing can be consumed; without this
    // exit the loop would never end.
    if (r != UtfResult::kOk && src == before) break;
    // Units produced before the bad or cut sequence still count.
    if (r == UtfResult::kSourceIllegal || r == UtfResult::kSourceExhausted) break;
  }
  SecureZero(scratch, sizeof(scratch));
  return static_cast<int>(produced);
}

int UTF16StreamCodeCvtFacetBase::length(const char* from, const char* from_end, std::size_t max) const {
  // An odd last byte is dropped: 5 bytes hold 2 units.
  return static_cast<int>(std::min<std::size_t>(max, static_cast<std::size_t>(from_end - from) / 2));
}

CodeCvtResult UTF16LEStreamCodeCvtFacet::in(const char* from, const char* from_end, const char*& from_next,
                                            char16_t* to, char16_t* to_end, char16_t*& to_next) const {
  // Bytes go through unsigned char because a signed char of 0x80 or more would spread its sign bit
  // into the high byte. A lone last byte stays unread for the next call.
  while (from_end - from >= 2 && to < to_end) {
    *to++ = static_cast<char16_t>(static_cast<unsigned char>(from[0]) |
                                  (static_cast<unsigned char>(from[1]) << 8));
    from += 2;
  }
  from_next = from;
  to_next = to;
  // Partial means that the target is full or that a single byte is left over.
  return from == from_end ? CodeCvtResult::kOk : CodeCvtResult::kPartial;
}

CodeCvtResult UTF16LEStreamCodeCvtFacet::out(const char16_t* from, const char16_t* from_end,
                                             const char16_t*& from_next, char* to, char* to_end,
                                             char*& to_next) const {
  // A unit is written when both its bytes fit: 20AC goes out as AC 20.
  while (from < from_end && to_end - to >= 2) {
    *to++ = static_cast<char>(*from & 0xFF);
    *to++ = static_cast<char>(*from >> 8);
    ++from;
  }
  from_next = from;
  to_next = to;
  return from == from_end ? CodeCvtResult::kOk : CodeCvtResult::kPartial;
}

}  // namespace vex
