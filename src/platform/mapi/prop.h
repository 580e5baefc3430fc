// Prop: a property value the layer owns (as opposed to an SPropValue, which lives in
// MAPI memory), with the conversions between the two, the comparison that tables and
// restrictions use, and the byte form in which the mail system stores property lists.
//
// 8-bit strings are kept as UTF-16: a PT_STRING8 value is widened when it comes in and
// narrowed again when it is asked for as PT_STRING8, so either width reads either.
// Values only; thread-agnostic.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi/mapi_constants.h"
#include "platform/mapi/mapi_types.h"

namespace mapi {

using Bytes = std::vector<BYTE>;

struct Prop {
  ULONG tag = 0;
  std::int64_t num = 0;  // PT_LONG, PT_BOOLEAN, PT_I2, PT_I8, PT_SYSTIME, PT_ERROR
  double dbl = 0;        // PT_DOUBLE
  std::u16string text;   // PT_UNICODE
  Bytes bin;             // PT_BINARY
  std::vector<std::u16string> mv_text;  // PT_MV_UNICODE
  std::vector<Bytes> mv_bin;            // PT_MV_BINARY
  std::vector<std::int32_t> mv_long;    // PT_MV_LONG

  static Prop Long(ULONG tag, std::int64_t v);
  static Prop Bool(ULONG tag, bool v);
  static Prop Text(ULONG tag, std::u16string_view v);
  static Prop Binary(ULONG tag, std::span<const BYTE> v);
  static Prop Error(ULONG prop_id, HRESULT code);
};
using PropList = std::vector<Prop>;

// The stored type of a tag: PT_STRING8 becomes PT_UNICODE, PT_MV_STRING8 PT_MV_UNICODE.
ULONG StoredType(ULONG type);
bool IsSupportedType(ULONG type);

const Prop* FindProp(const PropList& props, ULONG prop_id);
void PutProp(PropList& props, Prop p);  // replaces a value of the same property id
bool RemoveProp(PropList& props, ULONG prop_id);

// SPropValue to Prop (8-bit strings widened). MAPI_E_INVALID_TYPE for a type the layer
// does not keep.
HRESULT FromSPropValue(const SPropValue& in, Prop* out);
// Prop to SPropValue, memory chained to `parent`. `wanted` decides the string width
// (PT_STRING8 or PT_UNICODE; PT_UNSPECIFIED takes `unicode`). A value that cannot take
// the wanted type becomes PT_ERROR MAPI_E_INVALID_TYPE.
HRESULT ToSPropValue(const Prop& in, ULONG wanted, bool unicode, void* parent, SPropValue* out);
// The tag of the error value for a missing property.
SPropValue NotFoundValue(ULONG tag);

// Text conversion at the 8-bit border of the layer (the process code page).
std::string NarrowText(std::u16string_view text);
std::u16string WideText(std::string_view text);

// Case folding for comparisons "without regard to case" (Latin, Greek, Cyrillic).
char16_t FoldCase(char16_t c);
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
int CompareIgnoreCase(std::u16string_view a, std::u16string_view b);

// Orders two values of the same kind (strings without regard to case, binaries by
// bytes then length). nullopt when they cannot be compared.
std::optional<int> CompareProps(const Prop& a, const Prop& b);

// The stored byte form of a property list; Decode refuses damaged input.
Bytes EncodeProps(const PropList& props);
bool DecodeProps(std::span<const BYTE> data, PropList* props);

}  // namespace mapi
