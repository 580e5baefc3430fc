// The data types of the MAPI layer: result codes, property values, tag arrays, rows,
// restrictions, entry ids and entry lists, laid out as MAPI lays them out so that callers
// written against MAPI read them the usual way.
//
// Everything here is plain data. Memory that the layer hands out (property values, rows,
// entry ids) comes from MAPIAllocateBuffer and is freed by the caller with
// MAPIFreeBuffer (or FreeProws for row sets). Thread-agnostic.
//
// The declarations live in namespace mapi because the 32-bit ULONG of MAPI would clash
// with the ODBC headers' 64-bit one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mapi {

using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using BYTE = std::uint8_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONG_PTR = std::uintptr_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
};
using IID = GUID;
using LPGUID = GUID*;
using LPCIID = const IID*;
using REFIID = const IID&;

// 16 bytes identifying a provider, as stored in an entry id.
struct MAPIUID {
  BYTE ab[16];
};

struct FILETIME {
  std::uint32_t dwLowDateTime;
  std::uint32_t dwHighDateTime;
};

struct LARGE_INTEGER_ {
  LONGLONG QuadPart;
};

struct ENTRYID {
  BYTE abFlags[4];
  BYTE ab[1];
};
using LPENTRYID = ENTRYID*;

struct SBinary {
  ULONG cb;
  BYTE* lpb;
};
using LPSBinary = SBinary*;

struct SBinaryArray {
  ULONG cValues;
  SBinary* lpbin;
};
using ENTRYLIST = SBinaryArray;
using LPENTRYLIST = SBinaryArray*;

struct SLongArray {
  ULONG cValues;
  LONG* lpl;
};
struct SLPSTRArray {
  ULONG cValues;
  char** lppszA;
};
struct SWStringArray {
  ULONG cValues;
  char16_t** lppszW;
};

union PV {
  std::int16_t i;
  LONG l;
  ULONG ul;
  double dbl;
  std::uint16_t b;
  char* lpszA;
  char16_t* lpszW;
  SBinary bin;
  FILETIME ft;
  LARGE_INTEGER_ li;
  SCODE err;
  LONG x;
  SLongArray MVl;
  SLPSTRArray MVszA;
  SWStringArray MVszW;
  SBinaryArray MVbin;
};

struct SPropValue {
  ULONG ulPropTag;
  ULONG dwAlignPad;
  PV Value;
};
using LPSPropValue = SPropValue*;

struct SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
};
using LPSPropTagArray = SPropTagArray*;

// A tag array of a size known at compile time, usable wherever an SPropTagArray is.
template <ULONG N>
struct SizedSPropTagArray {
  ULONG cValues = N;
  ULONG aulPropTag[N];
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

constexpr ULONG CbNewSPropTagArray(ULONG n) { return sizeof(ULONG) * (1 + n); }

struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
};
struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
};
using LPSPropProblemArray = SPropProblemArray*;

struct SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
};
using LPSRow = SRow*;

struct SRowSet {
  ULONG cRows;
  SRow aRow[1];
};
using LPSRowSet = SRowSet*;

constexpr ULONG CbNewSRowSet(ULONG n) { return static_cast<ULONG>(sizeof(ULONG) * 2 + sizeof(SRow) * n); }

struct SSortOrder {
  ULONG ulPropTag;
  ULONG ulOrder;
};
struct SSortOrderSet {
  ULONG cSorts;
  ULONG cCategories;
  ULONG cExpanded;
  SSortOrder aSort[1];
};
using LPSSortOrderSet = SSortOrderSet*;

// Restrictions.
struct SRestriction;
using LPSRestriction = SRestriction*;

struct SAndRestriction {
  ULONG cRes;
  LPSRestriction lpRes;
};
using SOrRestriction = SAndRestriction;
struct SNotRestriction {
  ULONG ulReserved;
  LPSRestriction lpRes;
};
struct SContentRestriction {
  ULONG ulFuzzyLevel;
  ULONG ulPropTag;
  LPSPropValue lpProp;
};
struct SPropertyRestriction {
  ULONG relop;
  ULONG ulPropTag;
  LPSPropValue lpProp;
};
struct SComparePropsRestriction {
  ULONG relop;
  ULONG ulPropTag1;
  ULONG ulPropTag2;
};
struct SBitMaskRestriction {
  ULONG relBMR;
  ULONG ulPropTag;
  ULONG ulMask;
};
struct SSizeRestriction {
  ULONG relop;
  ULONG ulPropTag;
  ULONG cb;
};
struct SExistRestriction {
  ULONG ulReserved1;
  ULONG ulPropTag;
  ULONG ulReserved2;
};

struct SRestriction {
  ULONG rt;
  union {
    SAndRestriction resAnd;
    SOrRestriction resOr;
    SNotRestriction resNot;
    SContentRestriction resContent;
    SPropertyRestriction resProperty;
    SComparePropsRestriction resCompareProps;
    SBitMaskRestriction resBitMask;
    SSizeRestriction resSize;
    SExistRestriction resExist;
  } res;
};

// Address lists: the recipients of a message and the names ResolveName resolves. Each
// entry's property array is a block of its own from MAPIAllocateBuffer.
struct ADRENTRY {
  ULONG ulReserved1;
  ULONG cValues;
  LPSPropValue rgPropVals;
};
using LPADRENTRY = ADRENTRY*;
struct ADRLIST {
  ULONG cEntries;
  ADRENTRY aEntries[1];
};
using LPADRLIST = ADRLIST*;

constexpr ULONG CbNewADRLIST(ULONG n) {
  return static_cast<ULONG>(offsetof(ADRLIST, aEntries) + sizeof(ADRENTRY) * (n ? n : 1));
}

// Named properties.
struct MAPINAMEID {
  LPGUID lpguid;
  ULONG ulKind;
  union {
    LONG lID;
    char16_t* lpwstrName;
  } Kind;
};
using LPMAPINAMEID = MAPINAMEID*;

// MAPIInitialize's argument.
struct MAPIINIT_0 {
  ULONG ulVersion;
  ULONG ulFlags;
};

using BOOKMARK = ULONG;

// Property tag helpers.
constexpr ULONG PROP_TYPE(ULONG tag) { return tag & 0xFFFFu; }
constexpr ULONG PROP_ID(ULONG tag) { return tag >> 16; }
constexpr ULONG PROP_TAG(ULONG type, ULONG id) { return (id << 16) | type; }
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) { return (tag & 0xFFFF0000u) | type; }

}  // namespace mapi
