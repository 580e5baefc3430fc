/*
 * Moves values between driver cells, callers' variables, bound parameters and log text. On
 * reading, ConvertCell turns a cell into the RecordValue alternative that belongs to the tag, and
 * StoreValue then puts it into the caller's variable or list. ToParameter goes the other way, from
 * a tagged value to what is bound, and DataEntry renders the same tagged values for the log. The
 * functions share no state, but tag and held alternative have to agree.
 */
#include "database/record_values.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "common/code_page.h"
#include "common/hex.h"
#include "common/text_format.h"
#include "common/utf.h"
#include "database/db_time.h"

namespace database {

using odbc::ColumnKind;
using odbc::Timestamp;
using odbc::Value;

namespace {

// Limit for both texts and byte strings; the label "(first 32 bytes)" in DataEntry spells the
// number out, so the two must change together.
constexpr std::size_t kDataPreview = 32;

}  // namespace

namespace {

std::u16string Hex(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  std::u16string out = u"0x";
  // The count is cut to the vector's size because first() with more elements than the span has is
  // undefined.
  vex::AppendHex(std::span(bytes).first(std::min(count, bytes.size())), out);
  return out;
}

}  // namespace

// Skips leading spaces, takes one optional sign and stops at the first character that is no digit,
// so "12.75" gives 12 and a text without digits gives 0.
std::int64_t DecimalLow64(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Unsigned arithmetic wraps modulo 2^64 where signed overflow would be undefined:
  // "18446744073709551617" (2^64 + 1) ends as 1.
  std::uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) magnitude = magnitude * 10 + (text[i] - '0');
  // Two's complement negation done unsigned, so that "-9223372036854775808", whose magnitude has
  // no positive int64 form, also comes out right.
  if (negative) magnitude = ~magnitude + 1;
  return static_cast<std::int64_t>(magnitude);
}

namespace {

// Decimals and narrow texts both arrive as std::string; only the column kind tells them apart.
bool IsDecimal(const Value& v, ColumnKind kind) { return kind == ColumnKind::kDecimal && std::holds_alternative<std::string>(v); }

}  // namespace

int VariantTypeOf(const Value& v, ColumnKind kind) {
  // The case numbers are positions in the odbc::Value variant, so reordering or inserting an
  // alternative there means renumbering here.
  switch (v.index()) {
    case 0: return 1;   // VT_NULL
    case 1: return 2;   // VT_I2
    case 2: return 3;   // VT_I4
    case 3: return 20;  // VT_I8
    case 4: return 5;   // VT_R8
    case 5: return 11;  // VT_BOOL
    case 6: return 7;   // VT_DATE
    case 7: return 8;   // VT_BSTR
    case 8: return IsDecimal(v, kind) ? 14 : 8;  // VT_DECIMAL or VT_BSTR
    default: return 8209;  // VT_ARRAY | VT_UI1
  }
}

// Each tag lists the cell types it accepts, and a cell outside that list gives false with `out`
// untouched. NULL counts as success, so the caller cannot tell it from a cell that really holds
// the substitute value.
bool ConvertCell(const Value& v, ColumnKind kind, TypeTag tag, RecordValue& out) {
  const bool null = std::holds_alternative<std::monostate>(v);
  switch (tag) {
    // Both tags yield a full int32_t: under kInt16 a cell of 70000 stays 70000, and narrowing
    // happens only in ToParameter.
    case TypeTag::kInt16:
    case TypeTag::kInt32:
      if (null) { out = std::int32_t{0}; return true; }
      if (auto* p = std::get_if<std::int16_t>(&v)) { out = std::int32_t{*p}; return true; }
      if (auto* p = std::get_if<bool>(&v)) { out = std::int32_t{*p ? 1 : 0}; return true; }
      if (auto* p = std::get_if<std::int32_t>(&v)) { out = *p; return true; }
      // A 64-bit count (PostgreSQL's COUNT) is taken like a decimal: its low 32 bits.
      if (auto* p = std::get_if<std::int64_t>(&v)) { out = static_cast<std::int32_t>(*p); return true; }
      // The low 64 bits are cut again to 32, so the decimal "4294967297" gives 1.
      if (IsDecimal(v, kind)) { out = static_cast<std::int32_t>(DecimalLow64(std::get<std::string>(v))); return true; }
      return false;
    case TypeTag::kDouble:
      if (null) { out = 0.0; return true; }
      if (auto* p = std::get_if<double>(&v)) { out = *p; return true; }
      if (auto* p = std::get_if<std::int16_t>(&v)) { out = static_cast<double>(*p); return true; }
      if (auto* p = std::get_if<std::int32_t>(&v)) { out = static_cast<double>(*p); return true; }
      // A double holds integers exactly only up to 2^53; 9007199254740993 becomes
      // 9007199254740992.
      if (auto* p = std::get_if<std::int64_t>(&v)) { out = static_cast<double>(*p); return true; }
      if (IsDecimal(v, kind)) { out = std::strtod(std::get<std::string>(v).c_str(), nullptr); return true; }
      return false;
    case TypeTag::kDate:
      // NULL becomes -1 rather than 0, since 0 is itself a date, 1899-12-30.
      if (null) { out = -1.0; return true; }
      if (auto* p = std::get_if<Timestamp>(&v)) { out = DateFromTimestamp(*p); return true; }
      return false;
    case TypeTag::kWide:
      if (null) { out = std::u16string(); return true; }
      if (auto* p = std::get_if<std::u16string>(&v)) { out = *p; return true; }
      if (auto* p = std::get_if<std::string>(&v)) { out = vex::ToUtf16(*p); return true; }
      return false;
    case TypeTag::kNarrow: {
      std::u16string wide;
      if (null) { out = std::string(); return true; }
      if (auto* p = std::get_if<std::u16string>(&v)) {
        wide = *p;
      } else if (auto* q = std::get_if<std::string>(&v)) {
        wide = vex::ToUtf16(*q);
      } else {
        return false;
      }
      // Both text forms pass through UTF-16 first, leaving one conversion to the narrow code page.
      // When that conversion yields nothing the result is an empty string, and the cell still
      // counts as converted.
      out = vex::ToNarrow(wide, vex::DefaultNarrowMode()).value_or(std::string());
      return true;
    }
    case TypeTag::kInt64:
      if (null) { out = std::int64_t{0}; return true; }
      if (auto* p = std::get_if<std::int16_t>(&v)) { out = std::int64_t{*p}; return true; }
      if (auto* p = std::get_if<std::int32_t>(&v)) { out = std::int64_t{*p}; return true; }
      if (auto* p = std::get_if<std::int64_t>(&v)) { out = *p; return true; }
      if (IsDecimal(v, kind)) { out = DecimalLow64(std::get<std::string>(v)); return true; }
      return false;
    case TypeTag::kTime:
      // As with dates, 0 would be a real time (the start of 1970), so NULL is -1.
      if (null) { out = std::int64_t{-1}; return true; }
      if (auto* p = std::get_if<Timestamp>(&v)) { out = UnixSecondsFromTimestamp(*p); return true; }
      return false;
    case TypeTag::kBytes:
      if (null) { out = std::vector<std::uint8_t>(); return true; }
      if (auto* p = std::get_if<std::vector<std::uint8_t>>(&v)) { out = *p; return true; }
      return false;
    case TypeTag::kNull:
      return false;
  }
  return false;
}

// The target's pointer type selects the branch at compile time. The value is moved from only after
// its type has matched, so a refused value is left intact for the caller.
bool StoreValue(const OutTarget& target, RecordValue&& value) {
  return std::visit(
      [&value](auto* p) -> bool {
        using T = std::remove_pointer_t<decltype(p)>;
        if (p == nullptr) return false;
        if constexpr (std::is_same_v<T, vex::ByteStream>) {
          auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value);
          if (bytes == nullptr) return false;
          p->Release();
          if (!bytes->empty()) p->Write(bytes->data(), static_cast<int>(bytes->size()));
          // Writing leaves the position behind the data; going back to the start lets the caller
          // read from the first byte.
          p->Seek(0, vex::ByteStream::Origin::kBegin);
          return true;
        } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>> || std::is_same_v<T, std::vector<double>> ||
                             std::is_same_v<T, std::vector<std::int64_t>> ||
                             std::is_same_v<T, std::vector<std::u16string>> ||
                             std::is_same_v<T, std::vector<std::string>> ||
                             std::is_same_v<T, std::vector<std::vector<std::uint8_t>>>) {
          auto* item = std::get_if<typename T::value_type>(&value);
          if (item == nullptr) return false;
          // Appends without clearing, so the list grows by one element per call and earlier
          // contents stay.
          p->push_back(std::move(*item));
          return true;
        } else {
          // A std::vector<std::uint8_t> target also comes here: it is one byte string, not a list
          // of rows, and is replaced as a whole.
          auto* item = std::get_if<T>(&value);
          if (item == nullptr) return false;
          *p = std::move(*item);
          return true;
        }
      },
      target);
}

bool ToParameter(const RecordValue& v, TypeTag tag, Value& out) {
  // With the alternative checked here, the std::get calls below cannot throw.
  if (!ValueFitsTag(v, tag)) return false;
  switch (tag) {
    case TypeTag::kInt16:
      // Keeps the low 16 bits: 70000 is bound as 4464.
      out = static_cast<std::int16_t>(std::get<std::int32_t>(v));
      return true;
    case TypeTag::kInt32:
      out = std::get<std::int32_t>(v);
      return true;
    case TypeTag::kDouble:
      out = std::get<double>(v);
      return true;
    case TypeTag::kDate:
      out = TimestampFromDate(std::get<double>(v));
      return true;
    case TypeTag::kWide:
      out = std::get<std::u16string>(v);
      return true;
    case TypeTag::kInt64:
      out = std::get<std::int64_t>(v);
      return true;
    case TypeTag::kNarrow: {
      // Narrow text is decoded by the process's code page and bound as UTF-8. Text that cannot be
      // decoded is refused here, while ConvertCell turns a failed conversion into an empty string.
      auto wide = vex::ToWide(std::get<std::string>(v), vex::DefaultNarrowMode());
      if (!wide) return false;
      out = vex::ToUtf8(*wide);
      return true;
    }
    case TypeTag::kTime:
      out = TimestampFromUnixSeconds(std::get<std::int64_t>(v));
      return true;
    case TypeTag::kBytes:
      out = std::get<std::vector<std::uint8_t>>(v);
      return true;
    case TypeTag::kNull:
      return false;
  }
  return false;
}

// Numbers and dates are formatted into the fixed buffer; texts and byte strings are joined as
// strings and returned directly, so their length does not depend on it.
std::u16string DataEntry(const std::u16string& column, TypeTag tag, const RecordValue& v) {
  char16_t text[512];
  const char16_t* name = column.c_str();
  // An empty value is tested before the fit check, so it shows as NULL under any tag instead of as
  // a mismatch.
  if (tag == TypeTag::kNull || std::holds_alternative<std::monostate>(v)) {
    vex::FormatTo(text, 512, u"%s[NULL] ", name);
    return text;
  }
  if (!ValueFitsTag(v, tag)) {
    vex::FormatTo(text, 512, u"%s[no value for ptr] ", name);
    return text;
  }
  switch (tag) {
    case TypeTag::kInt16:
    case TypeTag::kInt32:
      vex::FormatTo(text, 512, u"%s[%d] ", name, std::get<std::int32_t>(v));
      break;
    case TypeTag::kDouble:
      vex::FormatTo(text, 512, u"%s[%f] ", name, std::get<double>(v));
      break;
    case TypeTag::kDate: {
      const double d = std::get<double>(v);
      const std::u16string when = TimestampText(TimestampFromDate(d));
      vex::FormatTo(text, 512, u"%s[%.5f <%s>] ", name, d, when.c_str());
      break;
    }
    case TypeTag::kInt64:
      vex::FormatTo(text, 512, u"%s[%I64d] ", name, std::get<std::int64_t>(v));
      break;
    case TypeTag::kTime: {
      const std::int64_t s = std::get<std::int64_t>(v);
      const std::u16string when = TimestampText(TimestampFromUnixSeconds(s));
      vex::FormatTo(text, 512, u"%s[%I64d <GMT time = %s>] ", name, s, when.c_str());
      break;
    }
    case TypeTag::kWide:
    case TypeTag::kNarrow: {
      std::u16string value = tag == TypeTag::kWide
                                 ? std::get<std::u16string>(v)
                                 : vex::ToWide(std::get<std::string>(v), vex::DefaultNarrowMode()).value_or(u"");
      // For texts the limit counts UTF-16 units: 32 are shown whole, 33 are cut to 32 and
      // labelled.
      if (value.size() > kDataPreview) {
        value.resize(kDataPreview);
        return std::u16string(name) + u"(first 32 bytes)[" + value + u"] ";
      }
      return std::u16string(name) + u"[" + value + u"] ";
    }
    case TypeTag::kBytes: {
      const auto& bytes = std::get<std::vector<std::uint8_t>>(v);
      if (bytes.size() > kDataPreview) return std::u16string(name) + u"(first 32 bytes)[" + Hex(bytes, kDataPreview) + u"] ";
      return std::u16string(name) + u"[" + Hex(bytes, bytes.size()) + u"] ";
    }
    case TypeTag::kNull:
      break;
  }
  return text;
}

}  // namespace database
