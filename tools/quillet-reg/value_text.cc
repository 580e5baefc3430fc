/*
 * Converts registry values between their stored bytes and the text an operator reads or types.
 * ParseTypeName picks a type number, by which ParseData chooses how typed text becomes bytes;
 * TypeName and DisplayData go the other way. Numbers are taken apart and put together byte by
 * byte, so the stored order does not depend on the machine. DisplayData shows a number of the
 * wrong size as plain hexadecimal digits, whereas ParseData refuses text that does not fit.
 */
#include "value_text.h"

#include <cstdio>

#include "common/hex.h"
#include "platform/registry/text.h"

namespace quillet_reg {

namespace pr = platform::registry;

namespace {

struct TypeEntry {
  std::string_view name;
  uint32_t type;
};

// Names shown by query, first of each type; the others are accepted by add too.
constexpr TypeEntry kTypes[] = {
    {"REG_NONE", pr::kRegNone},
    {"REG_SZ", pr::kRegSz},
    {"REG_EXPAND_SZ", pr::kRegExpandSz},
    {"REG_BINARY", pr::kRegBinary},
    {"REG_DWORD", pr::kRegDword},
    {"REG_DWORD_LITTLE_ENDIAN", pr::kRegDword},
    {"REG_DWORD_BIG_ENDIAN", pr::kRegDwordBigEndian},
    {"REG_LINK", pr::kRegLink},
    {"REG_MULTI_SZ", pr::kRegMultiSz},
    {"REG_RESOURCE_LIST", pr::kRegResourceList},
    {"REG_FULL_RESOURCE_DESCRIPTOR", pr::kRegFullResourceDescriptor},
    {"REG_RESOURCE_REQUIREMENTS_LIST", pr::kRegResourceRequirementsList},
    {"REG_QWORD", pr::kRegQword},
    {"REG_QWORD_LITTLE_ENDIAN", pr::kRegQword},
};

// ParseTypeName needs a match both in kTypes and here. REG_LINK, for example, can be shown but not
// typed in, because it is absent from this list.
constexpr uint32_t kAddableTypes[] = {pr::kRegNone,  pr::kRegSz,    pr::kRegExpandSz,       pr::kRegBinary,
                                      pr::kRegDword, pr::kRegQword, pr::kRegDwordBigEndian, pr::kRegMultiSz};

// Reads empty text as 0 and writes *out only on success. The limit must not be smaller than the
// largest digit, or limit - d would wrap around.
bool ParseNumber(std::string_view text, uint64_t limit, uint64_t* out) {
  if (text.empty()) {
    *out = 0;
    return true;
  }
  uint64_t base = 10;
  // More than two characters are required, so a bare "0x" stays decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t v = 0;
  for (char c : text) {
    const int digit = vex::HexDigitValue(c);
    // Digit values can reach 15, so the test against the base is what refuses "1f" without its 0x.
    if (digit < 0 || static_cast<uint64_t>(digit) >= base) return false;
    const uint64_t d = static_cast<uint64_t>(digit);
    // Tests before multiplying, so v cannot overflow. With the limit 4294967295 and v = 429496729,
    // the digit 5 passes since 4294967290 / 10 is 429496729; the digit 6 gives 429496728 and is
    // refused.
    if (v > (limit - d) / base) return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

// Writes each unit low byte first and then a zero unit as terminator: "A" becomes 41 00 00 00.
void AppendUnits(std::u16string_view units, std::vector<uint8_t>* data) {
  for (char16_t u : units) {
    data->push_back(static_cast<uint8_t>(u & 0xFF));
    data->push_back(static_cast<uint8_t>(u >> 8));
  }
  data->push_back(0);
  data->push_back(0);
}

}  // namespace

std::string TypeName(uint32_t type) {
  for (const auto& entry : kTypes) {
    // The first match wins, so the order of kTypes decides which spelling is shown.
    if (entry.type == type) return std::string(entry.name);
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", type);
  return buf;
}

std::optional<uint32_t> ParseTypeName(std::string_view name) {
  for (const auto& entry : kTypes) {
    if (!pr::NamesEqual(entry.name, name)) continue;
    for (uint32_t addable : kAddableTypes) {
      if (addable == entry.type) return entry.type;
    }
  }
  return std::nullopt;
}

std::string ShowUtf16(std::u16string_view units) {
  std::u16string clean;
  clean.reserve(units.size());
  for (std::size_t k = 0; k < units.size(); ++k) {
    const char16_t u = units[k];
    // A high surrogate followed by a low one is a valid pair and is copied whole; ++k skips the
    // second half. The bound on k + 1 comes first, so a high surrogate at the very end is not read
    // past.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
        units[k + 1] <= 0xDFFF) {
      clean.push_back(u);
      clean.push_back(units[++k]);
    } else {
      // A surrogate that reaches this branch has no partner and would not convert, so it is
      // replaced one for one.
      clean.push_back(u >= 0xD800 && u <= 0xDFFF ? u'\uFFFD' : u);
    }
  }
  return pr::Utf16ToUtf8(clean).value_or(std::string());
}

std::string DisplayData(const pr::Value& value) {
  const std::vector<uint8_t>& d = value.data;
  char buf[32];
  switch (value.type) {
    case pr::kRegSz:
    case pr::kRegExpandSz: {
      std::u16string units = pr::Utf16LeBytesToUnits(d);
      const std::size_t zero = units.find(u'\0');
      // Text ends at the first zero unit, which also drops the usual terminator; data stored
      // without one is shown in full.
      if (zero != std::u16string::npos) units.resize(zero);
      return ShowUtf16(units);
    }
    case pr::kRegMultiSz: {
      const std::u16string units = pr::Utf16LeBytesToUnits(d);
      std::string out;
      std::size_t start = 0;
      bool first = true;
      while (start < units.size()) {
        std::size_t zero = units.find(u'\0', start);
        // A last string without its terminator runs to the end of the data and is still shown.
        if (zero == std::u16string::npos) zero = units.size();
        if (zero == start) break;  // the empty string that ends the list
        if (!first) out.append("\\0");
        out.append(ShowUtf16(std::u16string_view(units).substr(start, zero - start)));
        first = false;
        start = zero + 1;
      }
      return out;
    }
    case pr::kRegDword:
      if (d.size() == 4) {
        // The top byte is widened to uint32_t before the shift, since 0x80 << 24 does not fit in
        // an int. The bytes 01 02 00 00 give 0x201.
        std::snprintf(buf, sizeof buf, "0x%x", d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t{d[3]} << 24));
        return buf;
      }
      break;
    case pr::kRegDwordBigEndian:
      if (d.size() == 4) {
        std::snprintf(buf, sizeof buf, "0x%x", (uint32_t{d[0]} << 24) | (d[1] << 16) | (d[2] << 8) | d[3]);
        return buf;
      }
      break;
    case pr::kRegQword:
      if (d.size() == 8) {
        uint64_t v = 0;
        // Starts at the last byte, the highest, so each shift makes room for the next lower one.
        for (int k = 7; k >= 0; --k) v = (v << 8) | d[static_cast<std::size_t>(k)];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
        return buf;
      }
      break;
    default:
      break;
  }
  return vex::HexEncode(d);
}

// Clears the output first, but a REG_MULTI_SZ that fails midway leaves the strings before the
// error in it, so the bytes count only when the result is true.
bool ParseData(uint32_t type, std::string_view text, std::vector<uint8_t>* data, std::string* error) {
  data->clear();
  switch (type) {
    case pr::kRegSz:
    case pr::kRegExpandSz: {
      auto units = pr::Utf8ToUtf16(text);
      if (!units) {
        *error = "the data is not UTF-8 text";
        return false;
      }
      AppendUnits(*units, data);
      return true;
    }
    case pr::kRegMultiSz: {
      std::size_t start = 0;
      while (!text.empty()) {
        // The separator is two typed characters, a backslash and a zero, hence the step of 2
        // below. The text a\0b becomes 61 00 00 00 62 00 00 00 and then the closing 00 00.
        const std::size_t sep = text.find("\\0", start);
        auto units = pr::Utf8ToUtf16(text.substr(start, sep == std::string_view::npos ? sep : sep - start));
        if (!units) {
          *error = "the data is not UTF-8 text";
          return false;
        }
        // An empty string would read as the end of the list and hide what follows. A separator at
        // the end of the text is refused too, because an empty piece comes after it.
        if (units->empty()) {
          *error = "REG_MULTI_SZ data cannot hold an empty string";
          return false;
        }
        AppendUnits(*units, data);
        if (sep == std::string_view::npos) break;
        start = sep + 2;
      }
      data->push_back(0);
      data->push_back(0);
      return true;
    }
    case pr::kRegDword:
    case pr::kRegDwordBigEndian: {
      uint64_t v;
      if (!ParseNumber(text, 0xFFFFFFFFull, &v)) {
        *error = "REG_DWORD data must be a number from 0 to 4294967295 (decimal or 0x hexadecimal)";
        return false;
      }
      for (int k = 0; k < 4; ++k) {
        // For the number 1, the shifts 0, 8, 16, 24 give 01 00 00 00; the big-endian type runs
        // them backwards and gives 00 00 00 01.
        const int shift = type == pr::kRegDword ? 8 * k : 8 * (3 - k);
        data->push_back(static_cast<uint8_t>(v >> shift));
      }
      return true;
    }
    case pr::kRegQword: {
      uint64_t v;
      if (!ParseNumber(text, ~uint64_t{0}, &v)) {
        *error = "REG_QWORD data must be a number from 0 to 18446744073709551615 (decimal or 0x hexadecimal)";
        return false;
      }
      for (int k = 0; k < 8; ++k) data->push_back(static_cast<uint8_t>(v >> (8 * k)));
      return true;
    }
    default: {
      if (text.size() % 2 != 0) {
        *error = "binary data needs an even number of hexadecimal digits";
        return false;
      }
      if (!vex::HexDecode(text, *data)) {
        *error = "binary data must be hexadecimal digits";
        return false;
      }
      return true;
    }
  }
}

}  // namespace quillet_reg
