/*
 * Converts properties between three forms: the caller's SPropValue, the owned Prop, and a compact
 * byte string. FromSPropValue brings values in and widens 8-bit text, so that comparing and
 * encoding deal with UTF-16 alone; ToSPropValue takes them out again in the type the caller wants,
 * with memory attached to a parent block. EncodeProps and DecodeProps are mirror images and must
 * change together. The integer-like types, times and error codes all share the `num` field, and
 * the type in the tag decides how it is read.
 */
#include "platform/mapi/prop.h"

#include <algorithm>
#include <cstring>

#include "common/ascii.h"
#include "common/code_page.h"
#include "platform/mapi/mapi_alloc.h"

namespace mapi {

Prop Prop::Long(ULONG tag, std::int64_t v) {
  Prop p;
  p.tag = tag;
  p.num = v;
  return p;
}
Prop Prop::Bool(ULONG tag, bool v) { return Long(tag, v ? 1 : 0); }
// Whatever string type the tag came with, the property is stored as PT_UNICODE, matching the text
// it holds.
Prop Prop::Text(ULONG tag, std::u16string_view v) {
  Prop p;
  p.tag = CHANGE_PROP_TYPE(tag, PT_UNICODE);
  p.text = std::u16string(v);
  return p;
}
Prop Prop::Binary(ULONG tag, std::span<const BYTE> v) {
  Prop p;
  p.tag = tag;
  p.bin.assign(v.begin(), v.end());
  return p;
}
// The error code sits in `num` and the tag keeps the property id, so FindProp still finds the
// entry under that id.
Prop Prop::Error(ULONG prop_id, HRESULT code) {
  Prop p;
  p.tag = PROP_TAG(PT_ERROR, prop_id);
  p.num = code;
  return p;
}

// Maps the 8-bit string types to the UTF-16 types under which properties are kept; other types
// stay as they are.
ULONG StoredType(ULONG type) {
  if (type == PT_STRING8) return PT_UNICODE;
  if (type == PT_MV_STRING8) return PT_MV_UNICODE;
  return type;
}

// The gate for FromSPropValue, EncodeProps and DecodeProps. A type added here also needs its case
// in the FromSPropValue switch, or it would pass the gate and come out with an empty value.
bool IsSupportedType(ULONG type) {
  switch (type) {
    case PT_I2:
    case PT_LONG:
    case PT_DOUBLE:
    case PT_ERROR:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_STRING8:
    case PT_UNICODE:
    case PT_SYSTIME:
    case PT_BINARY:
    case PT_MV_LONG:
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY:
      return true;
    default:
      return false;
  }
}

// Compares ids and ignores types, so an error entry is found as well as a value. The pointer leads
// into the list and does not outlast a change that moves its elements.
const Prop* FindProp(const PropList& props, ULONG prop_id) {
  for (const auto& p : props) {
    if (PROP_ID(p.tag) == prop_id) return &p;
  }
  return nullptr;
}

// Replaces the first entry with the same id, whatever its type, and keeps its place in the list; a
// new id goes to the end. A list built only through this function therefore holds each id once.
void PutProp(PropList& props, Prop p) {
  for (auto& q : props) {
    if (PROP_ID(q.tag) == PROP_ID(p.tag)) {
      q = std::move(p);
      return;
    }
  }
  props.push_back(std::move(p));
}

bool RemoveProp(PropList& props, ULONG prop_id) {
  auto it = std::find_if(props.begin(), props.end(), [&](const Prop& p) { return PROP_ID(p.tag) == prop_id; });
  if (it == props.end()) return false;
  props.erase(it);
  return true;
}

// The default mode may have no answer for a text; the conversion is then done in Table mode, whose
// result is taken without a check. WideText follows the same pattern in the other direction.
std::string NarrowText(std::u16string_view text) {
  if (auto n = vex::ToNarrow(text, vex::DefaultNarrowMode())) return *n;
  return *vex::ToNarrow(text, vex::CodePageMode::Table);
}

std::u16string WideText(std::string_view text) {
  if (auto w = vex::ToWide(text, vex::DefaultNarrowMode())) return *w;
  return *vex::ToWide(text, vex::CodePageMode::Table);
}

namespace {

// A null string pointer becomes an empty text here and in CopyZ, so it is not an error in
// FromSPropValue.
std::u16string WidenZ(const char* s) { return s ? WideText(s) : std::u16string(); }
std::u16string CopyZ(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

// Makes an owned copy, so the caller may free its value afterwards. The work is done on a local
// Prop and moved out at the end; on failure `out` is untouched. A count above zero with a null
// array pointer is refused, while a zero count needs no pointer.
HRESULT FromSPropValue(const SPropValue& in, Prop* out) {
  Prop p;
  ULONG type = PROP_TYPE(in.ulPropTag);
  if (!IsSupportedType(type)) return MAPI_E_INVALID_TYPE;
  p.tag = CHANGE_PROP_TYPE(in.ulPropTag, StoredType(type));
  switch (type) {
    case PT_I2:
      p.num = in.Value.i;
      break;
    case PT_LONG:
      p.num = in.Value.l;
      break;
    case PT_ERROR:
      p.num = in.Value.err;
      break;
    case PT_BOOLEAN:
      p.num = in.Value.b ? 1 : 0;
      break;
    case PT_DOUBLE:
      p.dbl = in.Value.dbl;
      break;
    case PT_I8:
      p.num = in.Value.li.QuadPart;
      break;
    case PT_SYSTIME:
      // The two halves form one 64-bit number: high 1 and low 2 give 0x100000002. The high half is
      // widened before the shift, since shifting a 32-bit value by 32 is undefined.
      p.num = static_cast<std::int64_t>((static_cast<std::uint64_t>(in.Value.ft.dwHighDateTime) << 32) |
                                        in.Value.ft.dwLowDateTime);
      break;
    case PT_STRING8:
      p.text = WidenZ(in.Value.lpszA);
      break;
    case PT_UNICODE:
      p.text = CopyZ(in.Value.lpszW);
      break;
    case PT_BINARY:
      if (in.Value.bin.cb && !in.Value.bin.lpb) return MAPI_E_INVALID_PARAMETER;
      if (in.Value.bin.cb) p.bin.assign(in.Value.bin.lpb, in.Value.bin.lpb + in.Value.bin.cb);
      break;
    case PT_MV_LONG:
      if (in.Value.MVl.cValues && !in.Value.MVl.lpl) return MAPI_E_INVALID_PARAMETER;
      p.mv_long.assign(in.Value.MVl.lpl, in.Value.MVl.lpl + in.Value.MVl.cValues);
      break;
    case PT_MV_STRING8:
      if (in.Value.MVszA.cValues && !in.Value.MVszA.lppszA) return MAPI_E_INVALID_PARAMETER;
      for (ULONG i = 0; i < in.Value.MVszA.cValues; ++i) p.mv_text.push_back(WidenZ(in.Value.MVszA.lppszA[i]));
      break;
    case PT_MV_UNICODE:
      if (in.Value.MVszW.cValues && !in.Value.MVszW.lppszW) return MAPI_E_INVALID_PARAMETER;
      for (ULONG i = 0; i < in.Value.MVszW.cValues; ++i) p.mv_text.push_back(CopyZ(in.Value.MVszW.lppszW[i]));
      break;
    case PT_MV_BINARY:
      if (in.Value.MVbin.cValues && !in.Value.MVbin.lpbin) return MAPI_E_INVALID_PARAMETER;
      for (ULONG i = 0; i < in.Value.MVbin.cValues; ++i) {
        const SBinary& b = in.Value.MVbin.lpbin[i];
        if (b.cb && !b.lpb) return MAPI_E_INVALID_PARAMETER;
        p.mv_bin.emplace_back(b.lpb, b.lpb + b.cb);
      }
      break;
  }
  *out = std::move(p);
  return S_OK;
}

// Keeps the id of the column asked for but gives it the type PT_ERROR, so the caller can tell
// which property was missing.
SPropValue NotFoundValue(ULONG tag) {
  SPropValue v{};
  v.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
  v.Value.err = MAPI_E_NOT_FOUND;
  return v;
}

namespace {

// Blocks from MAPIAllocateMore are released together with their parent, so the copy helpers free
// nothing when a later step fails. A size of zero is raised to one byte, so empty values ask for a
// block as well.
HRESULT More(ULONG size, void* parent, void** out) { return MAPIAllocateMore(size ? size : 1, parent, out); }

HRESULT CopyBytes(const Bytes& b, void* parent, SBinary* out) {
  out->cb = static_cast<ULONG>(b.size());
  out->lpb = nullptr;
  void* mem = nullptr;
  HRESULT hr = More(out->cb, parent, &mem);
  if (FAILED(hr)) return hr;
  if (!b.empty()) std::memcpy(mem, b.data(), b.size());
  out->lpb = static_cast<BYTE*>(mem);
  return S_OK;
}

HRESULT CopyWide(const std::u16string& s, void* parent, char16_t** out) {
  void* mem = nullptr;
  // The size includes the terminating null, which c_str() supplies for the copy below.
  HRESULT hr = More(static_cast<ULONG>((s.size() + 1) * sizeof(char16_t)), parent, &mem);
  if (FAILED(hr)) return hr;
  std::memcpy(mem, s.c_str(), (s.size() + 1) * sizeof(char16_t));
  *out = static_cast<char16_t*>(mem);
  return S_OK;
}

HRESULT CopyNarrow(const std::u16string& s, void* parent, char** out) {
  std::string n = NarrowText(s);
  void* mem = nullptr;
  HRESULT hr = More(static_cast<ULONG>(n.size() + 1), parent, &mem);
  if (FAILED(hr)) return hr;
  std::memcpy(mem, n.c_str(), n.size() + 1);
  *out = static_cast<char*>(mem);
  return S_OK;
}

}  // namespace

// Uses only the type of `wanted`; the id comes from the property itself. A type that does not fit
// is still a success, with a PT_ERROR value in `out`, so one bad column does not fail a whole row.
// Failing codes come only from allocation. `parent` must be a block that MAPIAllocateMore accepts,
// and freeing it ends the life of the strings and arrays.
HRESULT ToSPropValue(const Prop& in, ULONG wanted, bool unicode, void* parent, SPropValue* out) {
  ULONG have = PROP_TYPE(in.tag);
  ULONG want = PROP_TYPE(wanted);
  ULONG id = PROP_ID(in.tag);
  // Without a type in the request the stored one is used, except that text goes out as 8-bit
  // strings when the caller did not ask for Unicode.
  if (want == PT_UNSPECIFIED) {
    want = have;
    if (have == PT_UNICODE && !unicode) want = PT_STRING8;
    if (have == PT_MV_UNICODE && !unicode) want = PT_MV_STRING8;
  }
  *out = SPropValue{};
  // A stored error is passed on before the types are compared, so it reaches the caller whatever
  // type was wanted.
  if (have == PT_ERROR) {
    out->ulPropTag = in.tag;
    out->Value.err = static_cast<SCODE>(in.num);
    return S_OK;
  }
  // The wanted type is mapped to its stored form first: PT_STRING8 matches stored PT_UNICODE and
  // is narrowed below. Numbers are not converted, so PT_LONG wanted from a stored PT_I2 gives
  // MAPI_E_INVALID_TYPE.
  if (StoredType(want) != have) {
    out->ulPropTag = PROP_TAG(PT_ERROR, id);
    out->Value.err = MAPI_E_INVALID_TYPE;
    return S_OK;
  }
  out->ulPropTag = PROP_TAG(want, id);
  switch (want) {
    case PT_I2:
      out->Value.i = static_cast<std::int16_t>(in.num);
      return S_OK;
    case PT_LONG:
      out->Value.l = static_cast<LONG>(in.num);
      return S_OK;
    case PT_BOOLEAN:
      out->Value.b = in.num ? 1 : 0;
      return S_OK;
    case PT_DOUBLE:
      out->Value.dbl = in.dbl;
      return S_OK;
    case PT_I8:
      out->Value.li.QuadPart = in.num;
      return S_OK;
    case PT_SYSTIME: {
      auto u = static_cast<std::uint64_t>(in.num);
      out->Value.ft.dwLowDateTime = static_cast<std::uint32_t>(u);
      out->Value.ft.dwHighDateTime = static_cast<std::uint32_t>(u >> 32);
      return S_OK;
    }
    case PT_UNICODE:
      return CopyWide(in.text, parent, &out->Value.lpszW);
    case PT_STRING8:
      return CopyNarrow(in.text, parent, &out->Value.lpszA);
    case PT_BINARY:
      return CopyBytes(in.bin, parent, &out->Value.bin);
    case PT_MV_LONG: {
      void* mem = nullptr;
      HRESULT hr = More(static_cast<ULONG>(in.mv_long.size() * sizeof(LONG)), parent, &mem);
      if (FAILED(hr)) return hr;
      if (!in.mv_long.empty()) std::memcpy(mem, in.mv_long.data(), in.mv_long.size() * sizeof(LONG));
      out->Value.MVl.cValues = static_cast<ULONG>(in.mv_long.size());
      out->Value.MVl.lpl = static_cast<LONG*>(mem);
      return S_OK;
    }
    case PT_MV_UNICODE:
    case PT_MV_STRING8: {
      void* mem = nullptr;
      // Both string kinds need an array of pointers of the same size, so one allocation serves
      // either; the strings themselves are hung on the same parent one by one.
      HRESULT hr = More(static_cast<ULONG>(in.mv_text.size() * sizeof(void*)), parent, &mem);
      if (FAILED(hr)) return hr;
      for (size_t i = 0; i < in.mv_text.size(); ++i) {
        hr = want == PT_MV_UNICODE ? CopyWide(in.mv_text[i], parent, &static_cast<char16_t**>(mem)[i])
                                   : CopyNarrow(in.mv_text[i], parent, &static_cast<char**>(mem)[i]);
        if (FAILED(hr)) return hr;
      }
      // The count and array are set through the wide member for both kinds, which relies on MVszA
      // and MVszW having the same layout in the union.
      out->Value.MVszW.cValues = static_cast<ULONG>(in.mv_text.size());
      out->Value.MVszW.lppszW = static_cast<char16_t**>(mem);
      return S_OK;
    }
    case PT_MV_BINARY: {
      void* mem = nullptr;
      HRESULT hr = More(static_cast<ULONG>(in.mv_bin.size() * sizeof(SBinary)), parent, &mem);
      if (FAILED(hr)) return hr;
      auto* bins = static_cast<SBinary*>(mem);
      for (size_t i = 0; i < in.mv_bin.size(); ++i) {
        hr = CopyBytes(in.mv_bin[i], parent, &bins[i]);
        if (FAILED(hr)) return hr;
      }
      out->Value.MVbin.cValues = static_cast<ULONG>(in.mv_bin.size());
      out->Value.MVbin.lpbin = bins;
      return S_OK;
    }
    default:
      out->ulPropTag = PROP_TAG(PT_ERROR, id);
      out->Value.err = MAPI_E_INVALID_TYPE;
      return S_OK;
  }
}

// Folds one UTF-16 unit to lower case without a locale: Latin, Greek and Cyrillic ranges are
// covered and other characters come back unchanged. In the Latin extended ranges capitals and
// small letters alternate, with the capital even in some runs (0x100 becomes 0x101) and odd in
// others (0x139 becomes 0x13A). The remaining ranges use a fixed distance: 0x410 becomes 0x430 and
// 0x400 becomes 0x450.
char16_t FoldCase(char16_t c) {
  if (c < 0x80) return vex::AsciiLower(c);
  // 0xD7 is the multiplication sign, which lies among the capitals but has no small form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c : static_cast<char16_t>(c + 1);
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}

// Orders by folded code units, not by the rules of a language. When one text is the beginning of
// the other the shorter comes first: "AB" against "abc" gives -1.
int CompareIgnoreCase(std::u16string_view a, std::u16string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Folding replaces one unit by one unit, so texts of different length can never be equal and the
// comparison is spared.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareIgnoreCase(a, b) == 0;
}

// Gives -1, 0 or 1, or no value when the types differ or have no order here, as with the
// multi-valued types. A caller must treat the missing value apart from 0, which means equal.
std::optional<int> CompareProps(const Prop& a, const Prop& b) {
  ULONG ta = PROP_TYPE(a.tag), tb = PROP_TYPE(b.tag);
  if (ta != tb) return std::nullopt;
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (ta) {
    case PT_I2:
    case PT_LONG:
    case PT_I8:
    case PT_BOOLEAN:
    case PT_ERROR:
      return sign(a.num, b.num);
    case PT_SYSTIME:
      // Times are unsigned 64-bit numbers kept in a signed field, so they are cast back before
      // comparing; otherwise a time with the top bit set would sort first.
      return sign(static_cast<std::uint64_t>(a.num), static_cast<std::uint64_t>(b.num));
    case PT_DOUBLE:
      return sign(a.dbl, b.dbl);
    case PT_UNICODE:
      return CompareIgnoreCase(a.text, b.text);
    case PT_BINARY: {
      size_t n = std::min(a.bin.size(), b.bin.size());
      // With an empty side memcmp is skipped, because an empty vector may have a null data
      // pointer. Equal beginnings are then decided by length: 01 02 comes before 01 02 00.
      int c = n ? std::memcmp(a.bin.data(), b.bin.data(), n) : 0;
      if (c) return c < 0 ? -1 : 1;
      return sign(a.bin.size(), b.bin.size());
    }
    default:
      return std::nullopt;
  }
}

// Byte form: "QP1", then per property its tag and a payload by type; integers little
// endian; counts and lengths as 32-bit values.
namespace {

// Writes the lowest byte first, whatever the byte order of the machine: 0x0102 becomes 02 01 00
// 00.
void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void Put64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
// The length counts UTF-16 units and not bytes: "AB" is written as 02 00 00 00 41 00 42 00.
// GetText relies on this.
void PutText(Bytes& out, const std::u16string& s) {
  Put32(out, static_cast<std::uint32_t>(s.size()));
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
}
void PutBytes(Bytes& out, const Bytes& b) {
  Put32(out, static_cast<std::uint32_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}

// Reads the byte form with bounds checks. `pos_` never passes the end, because it advances only
// after the remaining size was tested; that keeps the subtraction `d_.size() - pos_` from
// wrapping. The span is not a copy, so the bytes must outlive the reader.
class Reader {
 public:
  explicit Reader(std::span<const BYTE> d) : d_(d) {}
  bool Get32(std::uint32_t* v) {
    if (d_.size() - pos_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<std::uint32_t>(d_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool Get64(std::uint64_t* v) {
    if (d_.size() - pos_ < 8) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= static_cast<std::uint64_t>(d_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return true;
  }
  bool GetText(std::u16string* s) {
    std::uint32_t n;
    // Dividing the remaining bytes, in place of doubling the length, rules out an overflow with a
    // huge `n`. With 7 bytes left, at most 3 units are accepted.
    if (!Get32(&n) || (d_.size() - pos_) / 2 < n) return false;
    s->resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      (*s)[i] = static_cast<char16_t>(d_[pos_] | (d_[pos_ + 1] << 8));
      pos_ += 2;
    }
    return true;
  }
  bool GetBytes(Bytes* b) {
    std::uint32_t n;
    if (!Get32(&n) || d_.size() - pos_ < n) return false;
    b->assign(d_.begin() + static_cast<std::ptrdiff_t>(pos_), d_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return true;
  }
  // A count of items each taking at least `min_size` bytes.
  bool GetCount(std::uint32_t* n, size_t min_size) { return Get32(n) && (d_.size() - pos_) / min_size >= *n; }
  bool AtEnd() const { return pos_ == d_.size(); }
  bool Skip(size_t n) {
    if (d_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  std::span<const BYTE> Rest() const { return d_.subspan(pos_); }

 private:
  std::span<const BYTE> d_;
  size_t pos_ = 0;
};

}  // namespace

// Writes the properties one after another with no total count, so the reader goes on until the
// bytes end; an empty list gives just the 3-byte header. Errors, 8-bit strings and unsupported
// types are left out silently, because DecodeProps refuses a whole input that contains them.
Bytes EncodeProps(const PropList& props) {
  Bytes out = {'Q', 'P', '1'};
  for (const auto& p : props) {
    ULONG type = PROP_TYPE(p.tag);
    if (!IsSupportedType(type) || type == PT_ERROR || type == PT_STRING8 || type == PT_MV_STRING8) continue;
    Put32(out, p.tag);
    switch (type) {
      case PT_UNICODE:
        PutText(out, p.text);
        break;
      case PT_BINARY:
        PutBytes(out, p.bin);
        break;
      case PT_DOUBLE: {
        std::uint64_t u;
        // The bits of the double are copied as they are, so the value survives the round trip
        // exactly.
        std::memcpy(&u, &p.dbl, 8);
        Put64(out, u);
        break;
      }
      case PT_MV_LONG:
        Put32(out, static_cast<std::uint32_t>(p.mv_long.size()));
        for (auto v : p.mv_long) Put32(out, static_cast<std::uint32_t>(v));
        break;
      case PT_MV_UNICODE:
        Put32(out, static_cast<std::uint32_t>(p.mv_text.size()));
        for (const auto& s : p.mv_text) PutText(out, s);
        break;
      case PT_MV_BINARY:
        Put32(out, static_cast<std::uint32_t>(p.mv_bin.size()));
        for (const auto& b : p.mv_bin) PutBytes(out, b);
        break;
      default:
        // The remaining types all take 8 bytes from `num`, even the small ones: a PT_BOOLEAN
        // property fills 12 bytes, 4 for its tag and 8 for its value.
        Put64(out, static_cast<std::uint64_t>(p.num));
        break;
    }
  }
  return out;
}

// Accepts the input only if every property is complete and nothing is left over. The list is
// emptied first, and after a false answer it may hold the properties read before the bad one, so a
// caller must not use it then. Repeated ids are kept as separate entries.
bool DecodeProps(std::span<const BYTE> data, PropList* props) {
  props->clear();
  if (data.size() < 3 || data[0] != 'Q' || data[1] != 'P' || data[2] != '1') return false;
  Reader r(data.subspan(3));
  while (!r.AtEnd()) {
    Prop p;
    if (!r.Get32(&p.tag)) return false;
    ULONG type = PROP_TYPE(p.tag);
    if (!IsSupportedType(type) || type == PT_ERROR || type == PT_STRING8 || type == PT_MV_STRING8) return false;
    std::uint32_t n = 0;
    switch (type) {
      case PT_UNICODE:
        if (!r.GetText(&p.text)) return false;
        break;
      case PT_BINARY:
        if (!r.GetBytes(&p.bin)) return false;
        break;
      case PT_DOUBLE: {
        std::uint64_t u;
        if (!r.Get64(&u)) return false;
        std::memcpy(&p.dbl, &u, 8);
        break;
      }
      case PT_MV_LONG:
        if (!r.GetCount(&n, 4)) return false;
        for (std::uint32_t i = 0; i < n; ++i) {
          std::uint32_t v;
          if (!r.Get32(&v)) return false;
          // The cast restores the sign: -1 was written as FF FF FF FF and comes back as -1.
          p.mv_long.push_back(static_cast<std::int32_t>(v));
        }
        break;
      case PT_MV_UNICODE:
        // Each text takes at least the 4 bytes of its length, which bounds the count before the
        // vector is resized. With 40 bytes left, a count above 10 is refused without allocating;
        // the binary case below does the same.
        if (!r.GetCount(&n, 4)) return false;
        p.mv_text.resize(n);
        for (auto& s : p.mv_text) {
          if (!r.GetText(&s)) return false;
        }
        break;
      case PT_MV_BINARY:
        if (!r.GetCount(&n, 4)) return false;
        p.mv_bin.resize(n);
        for (auto& b : p.mv_bin) {
          if (!r.GetBytes(&b)) return false;
        }
        break;
      default: {
        std::uint64_t u;
        if (!r.Get64(&u)) return false;
        p.num = static_cast<std::int64_t>(u);
        break;
      }
    }
    props->push_back(std::move(p));
  }
  return true;
}

}  // namespace mapi
