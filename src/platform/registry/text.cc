/*
 * Converts between UTF-8 and UTF-16 and orders names by folded code points. DecodeUtf8 is the one
 * strict decoder under the conversion, the validity scan and the comparison. The first two stop at
 * an ill-formed sequence, while the comparison goes through NextCodePoint, which accepts any bytes
 * so that ordering always has an answer.
 */
#include "platform/registry/text.h"

#include <cstring>

#include "common/ascii.h"

namespace platform::registry {

namespace {

// Decodes one well-formed UTF-8 sequence at text[i]; advances i. False when ill formed.
bool DecodeUtf8(std::string_view text, std::size_t& i, char32_t& cp) {
  // Needs i below text.size(). On failure i is left where it was, which NextCodePoint and
  // FindInvalidUtf8 rely on.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  std::size_t len;
  // These bounds apply to the second byte and are narrowed for some leads: E0 and F0 exclude
  // overlong forms, ED excludes the surrogates D800 to DFFF, and F4 excludes values above 10FFFF.
  // Leads C0 and C1 are refused outright, as they could only begin overlong forms.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (i + len > text.size()) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if (b < lo || b > hi) return false;
    // Later continuation bytes have the full range again.
    lo = 0x80;
    hi = 0xBF;
    // Each byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return true;
}

// For comparison only: never fails; a stray byte stands for itself.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
  char32_t cp;
  if (DecodeUtf8(text, i, cp)) return cp;
  // Consuming one byte here guarantees that the caller's loop advances.
  return static_cast<unsigned char>(text[i++]);
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // No sequence needs more units than it has bytes, so this is always enough.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    char32_t cp;
    if (!DecodeUtf8(utf8, i, cp)) return std::nullopt;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into the pair D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate counts only with a low one right behind it; a low one met on its own is
      // refused below.
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf16LeBytesToUnits(std::span<const uint8_t> bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t k = 0; k < units.size(); ++k) {
    units[k] = static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
  }
  return units;
}

std::vector<uint8_t> UnitsToUtf16LeBytes(std::u16string_view units, bool terminate) {
  std::vector<uint8_t> bytes;
  bytes.reserve((units.size() + 1) * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  if (terminate) {
    bytes.push_back(0);
    bytes.push_back(0);
  }
  return bytes;
}

std::size_t FindInvalidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII eight bytes at a time.
    if (i + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // The mask tests the top bit of all eight bytes at once, so byte order does not matter. The
      // memcpy allows an unaligned offset.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    char32_t cp;
    if (!DecodeUtf8(text, i, cp)) return start;
  }
  return std::string_view::npos;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Continuation bytes are skipped and each lead byte counts one unit, or two from F0 up, where
    // a surrogate pair is needed.
    if ((b & 0xC0) != 0x80) n += (b >= 0xF0) ? 2 : 1;
  }
  return n;
}

char32_t FoldCodePoint(char32_t c) {
  if (c < 0x80) return vex::AsciiUpper(c);
  if (c < 0x100) {
    // F7 is the division sign, which has no case.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    return c;
  }
  if (c < 0x180) {
    // In these ranges the capital is the even code of each pair, so 0x101 gives 0x100. In the
    // ranges of the next test it is the odd one, so 0x13A gives 0x139.
    if ((c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~char32_t{1};
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    return c;
  }
  if (c >= 0x3AC && c <= 0x3CE) {
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 37;
    // Final sigma folds to the same capital as ordinary sigma. It must come before the range test,
    // which would give 0x3A2.
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3CB) return c - 32;
    if (c == 0x3CC) return 0x38C;
    if (c >= 0x3CD) return c - 63;
    return c;
  }
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
  return c;
}

int CompareNames(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[j]);
    // The fast path needs both bytes to be ASCII; otherwise both sides are decoded, each advancing
    // by its own length.
    if ((ca | cb) < 0x80) {
      const char ua = vex::AsciiUpper(static_cast<char>(ca)), ub = vex::AsciiUpper(static_cast<char>(cb));
      if (ua != ub) return static_cast<unsigned char>(ua) < static_cast<unsigned char>(ub) ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    const char32_t fa = FoldCodePoint(NextCodePoint(a, i));
    const char32_t fb = FoldCodePoint(NextCodePoint(b, j));
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  // With an equal common part the shorter name sorts first, so "Run" comes before "RunOnce".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace platform::registry
