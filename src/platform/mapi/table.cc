/*
 * Serves a fixed set of rows as an IMAPITable and evaluates MAPI restrictions against property
 * lists. The rows stay as the constructor received them; Restrict and SortTable change view_, a
 * list of row indexes, and cursor_ is a position in that view, not in rows_. QueryRows reads
 * through the view and converts the chosen columns into MAPI memory that the caller frees.
 * Restrict refills the view in snapshot order, so a sort has to follow it. A restriction must pass
 * CheckRestriction before RowMatches sees it, because RowMatches follows its pointers unchecked.
 */
#include "platform/mapi/table.h"

#include <algorithm>
#include <cstring>

#include "platform/mapi/mapi_alloc.h"

namespace mapi {

// Walks the tree before it is used, so that an unsupported kind or a null pointer is refused up
// front and not met halfway through the rows. The depth limit bounds the recursion here and in
// RowMatches; the root counts as depth 0, so depth 64 still passes and 65 does not.
HRESULT CheckRestriction(const SRestriction* r, int depth) {
  if (!r) return MAPI_E_INVALID_PARAMETER;
  if (depth > 64) return MAPI_E_TOO_COMPLEX;
  switch (r->rt) {
    case RES_AND:
    case RES_OR:
      // AND and OR share one layout (a count and an array), so reading resAnd serves both. A count
      // of 0 with a null array is accepted.
      if (r->res.resAnd.cRes && !r->res.resAnd.lpRes) return MAPI_E_INVALID_PARAMETER;
      for (ULONG i = 0; i < r->res.resAnd.cRes; ++i) {
        if (HRESULT hr = CheckRestriction(&r->res.resAnd.lpRes[i], depth + 1); FAILED(hr)) return hr;
      }
      return S_OK;
    case RES_NOT:
      // A null child is caught by the null test at the top of the call.
      return CheckRestriction(r->res.resNot.lpRes, depth + 1);
    case RES_PROPERTY:
      // The relational operators are numbered from RELOP_LT (0) to RELOP_NE (5), so this refuses
      // the ones Relation cannot evaluate, RELOP_RE among them.
      if (!r->res.resProperty.lpProp || r->res.resProperty.relop > RELOP_NE) return MAPI_E_INVALID_PARAMETER;
      return S_OK;
    case RES_CONTENT:
      return r->res.resContent.lpProp ? S_OK : MAPI_E_INVALID_PARAMETER;
    case RES_EXIST:
    case RES_BITMASK:
    case RES_COMPAREPROPS:
      return S_OK;
    default:
      return MAPI_E_TOO_COMPLEX;
  }
}

namespace {

bool Relation(ULONG relop, int c) {
  switch (relop) {
    case RELOP_LT: return c < 0;
    case RELOP_LE: return c <= 0;
    case RELOP_GT: return c > 0;
    case RELOP_GE: return c >= 0;
    case RELOP_EQ: return c == 0;
    case RELOP_NE: return c != 0;
    default: return false;
  }
}

// Finds by id alone, so the property found may have another type than the tag asks for. A stored
// PT_ERROR counts as missing.
const Prop* Lookup(const PropList& row, ULONG tag) {
  const Prop* p = FindProp(row, PROP_ID(tag));
  if (!p || PROP_TYPE(p->tag) == PT_ERROR) return nullptr;
  return p;
}

// The low 16 bits of the fuzzy level choose the kind of match and the high bits modify it:
// FL_PREFIX with FL_IGNORECASE lets "re" match "RE: plan". Case folding applies to text only;
// binary values compare byte by byte, and other or mixed types do not match.
bool Content(const SContentRestriction& c, const PropList& row) {
  const Prop* have = Lookup(row, c.ulPropTag);
  Prop want;
  if (!have || FAILED(FromSPropValue(*c.lpProp, &want))) return false;
  bool fold = (c.ulFuzzyLevel & (FL_IGNORECASE | FL_LOOSE)) != 0;
  auto eq = [&](char16_t a, char16_t b) { return fold ? FoldCase(a) == FoldCase(b) : a == b; };
  if (PROP_TYPE(have->tag) == PT_UNICODE && PROP_TYPE(want.tag) == PT_UNICODE) {
    const auto& h = have->text;
    const auto& w = want.text;
    switch (c.ulFuzzyLevel & 0xFFFF) {
      case FL_PREFIX:
        return h.size() >= w.size() && std::equal(w.begin(), w.end(), h.begin(), eq);
      case FL_SUBSTRING:
        return std::search(h.begin(), h.end(), w.begin(), w.end(), eq) != h.end();
      default:
        return h.size() == w.size() && std::equal(w.begin(), w.end(), h.begin(), eq);
    }
  }
  if (PROP_TYPE(have->tag) == PT_BINARY && PROP_TYPE(want.tag) == PT_BINARY) {
    const auto& h = have->bin;
    const auto& w = want.bin;
    switch (c.ulFuzzyLevel & 0xFFFF) {
      case FL_PREFIX:
        return h.size() >= w.size() && std::equal(w.begin(), w.end(), h.begin());
      case FL_SUBSTRING:
        return std::search(h.begin(), h.end(), w.begin(), w.end()) != h.end();
      default:
        return h == w;
    }
  }
  return false;
}

}  // namespace

// Logic is two-valued: a test on a missing property is false, not unknown. So on a row without the
// property, RELOP_NE fails, while RES_NOT around RELOP_EQ succeeds. An AND without children is
// true, an OR without children is false.
bool RowMatches(const SRestriction& r, const PropList& row) {
  switch (r.rt) {
    case RES_AND:
      for (ULONG i = 0; i < r.res.resAnd.cRes; ++i) {
        if (!RowMatches(r.res.resAnd.lpRes[i], row)) return false;
      }
      return true;
    case RES_OR:
      for (ULONG i = 0; i < r.res.resOr.cRes; ++i) {
        if (RowMatches(r.res.resOr.lpRes[i], row)) return true;
      }
      return false;
    case RES_NOT:
      return !RowMatches(*r.res.resNot.lpRes, row);
    case RES_EXIST:
      return Lookup(row, r.res.resExist.ulPropTag) != nullptr;
    case RES_CONTENT:
      return Content(r.res.resContent, row);
    case RES_PROPERTY: {
      const Prop* have = Lookup(row, r.res.resProperty.ulPropTag);
      Prop want;
      if (!have || FAILED(FromSPropValue(*r.res.resProperty.lpProp, &want))) return false;
      auto c = CompareProps(*have, want);
      // CompareProps gives no answer for values it cannot compare, and that counts as no match.
      return c && Relation(r.res.resProperty.relop, *c);
    }
    case RES_COMPAREPROPS: {
      const Prop* a = Lookup(row, r.res.resCompareProps.ulPropTag1);
      const Prop* b = Lookup(row, r.res.resCompareProps.ulPropTag2);
      if (!a || !b) return false;
      auto c = CompareProps(*a, *b);
      return c && Relation(r.res.resCompareProps.relop, *c);
    }
    case RES_BITMASK: {
      const Prop* p = Lookup(row, r.res.resBitMask.ulPropTag);
      if (!p || PROP_TYPE(p->tag) != PT_LONG) return false;
      // With mask 0x3 and value 0x41 the result is 0x1, so BMR_EQZ fails and its opposite holds:
      // one masked bit is enough.
      bool zero = (static_cast<ULONG>(p->num) & r.res.resBitMask.ulMask) == 0;
      return r.res.resBitMask.relBMR == BMR_EQZ ? zero : !zero;
    }
    default:
      return false;
  }
}

// The caller owns the array and frees it with MAPIFreeBuffer; `out` is written only on success.
HRESULT CopyColumnSet(const std::vector<ULONG>& columns, LPSPropTagArray* out) {
  void* mem = nullptr;
  HRESULT hr = MAPIAllocateBuffer(CbNewSPropTagArray(static_cast<ULONG>(columns.size())), &mem);
  if (FAILED(hr)) return hr;
  auto* tags = static_cast<LPSPropTagArray>(mem);
  tags->cValues = static_cast<ULONG>(columns.size());
  std::copy(columns.begin(), columns.end(), tags->aulPropTag);
  *out = tags;
  return S_OK;
}

// The view starts as the identity, so before any Restrict or SortTable the rows come in the order
// given.
Table::Table(std::vector<PropList> rows, std::vector<ULONG> columns, bool unicode)
    : rows_(std::move(rows)), columns_(std::move(columns)), unicode_(unicode) {
  view_.resize(rows_.size());
  for (size_t i = 0; i < view_.size(); ++i) view_[i] = i;
}

HRESULT Table::QueryInterface(REFIID iid, void** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IMAPITable) {
    AddRef();
    *out = static_cast<IMAPITable*>(this);
    return S_OK;
  }
  return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

// Affects just what later QueryRows calls return. Restrictions and sorts look at the whole rows,
// so they may use properties outside the column set.
HRESULT Table::SetColumns(LPSPropTagArray columns, ULONG) {
  if (!columns) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
  return S_OK;
}

HRESULT Table::QueryColumns(ULONG, LPSPropTagArray* columns) {
  if (!columns) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  return CopyColumnSet(columns_, columns);
}

HRESULT Table::GetRowCount(ULONG, ULONG* count) {
  if (!count) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  *count = static_cast<ULONG>(view_.size());
  return S_OK;
}

// Moves past either end stop there, and rows_sought reports the real distance: with 10 rows and
// the cursor at 8, +5 ends at 10 and reports 2, while -20 ends at 0 and reports -8. The sum is
// made in long long so that a large LONG cannot overflow.
HRESULT Table::SeekRow(BOOKMARK origin, LONG row_count, LONG* rows_sought) {
  std::lock_guard lock(mutex_);
  long long base;
  switch (origin) {
    case BOOKMARK_BEGINNING: base = 0; break;
    case BOOKMARK_CURRENT: base = static_cast<long long>(cursor_); break;
    case BOOKMARK_END: base = static_cast<long long>(view_.size()); break;
    default: return MAPI_E_INVALID_BOOKMARK;
  }
  long long target = std::clamp(base + row_count, 0LL, static_cast<long long>(view_.size()));
  if (rows_sought) *rows_sought = static_cast<LONG>(target - base);
  cursor_ = static_cast<size_t>(target);
  return S_OK;
}

HRESULT Table::QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) {
  if (!row || !numerator || !denominator) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  *row = static_cast<ULONG>(cursor_);
  *numerator = static_cast<ULONG>(cursor_);
  *denominator = static_cast<ULONG>(view_.size());
  return S_OK;
}

// A null restriction brings back all rows. A refused one returns before the lock and leaves view
// and cursor as they were.
HRESULT Table::Restrict(LPSRestriction restriction, ULONG) {
  if (restriction) {
    if (HRESULT hr = CheckRestriction(restriction); FAILED(hr)) return hr;
  }
  std::lock_guard lock(mutex_);
  view_.clear();
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!restriction || RowMatches(*restriction, rows_[i])) view_.push_back(i);
  }
  cursor_ = 0;
  return S_OK;
}

// Reorders the current view in place. The sort is stable, so rows equal in all keys keep the order
// they had before the call.
HRESULT Table::SortTable(LPSSortOrderSet sort, ULONG) {
  if (!sort) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  std::vector<SSortOrder> keys(sort->aSort, sort->aSort + sort->cSorts);
  std::stable_sort(view_.begin(), view_.end(), [&](size_t a, size_t b) {
    for (const auto& k : keys) {
      const Prop* pa = FindProp(rows_[a], PROP_ID(k.ulPropTag));
      const Prop* pb = FindProp(rows_[b], PROP_ID(k.ulPropTag));
      if (!pa || !pb) {
        // A row lacking the key comes first in ascending order and last in descending order; if
        // both lack it, the next key decides.
        if (pa != pb) return (pa == nullptr) != (k.ulOrder == TABLE_SORT_DESCEND);
        continue;
      }
      auto c = CompareProps(*pa, *pb);
      if (!c || *c == 0) continue;
      return k.ulOrder == TABLE_SORT_DESCEND ? *c > 0 : *c < 0;
    }
    return false;
  });
  cursor_ = 0;
  return S_OK;
}

// A negative count reads the rows before the cursor, still in view order: with the cursor at 5, -3
// returns rows 2, 3 and 4 and leaves the cursor at 2.
HRESULT Table::QueryRows(LONG row_count, ULONG flags, LPSRowSet* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  std::lock_guard lock(mutex_);
  size_t first, count;
  if (row_count >= 0) {
    first = cursor_;
    count = std::min(static_cast<size_t>(row_count), view_.size() - cursor_);
  } else {
    // Widened before negating, since the smallest LONG has no positive counterpart.
    count = std::min(static_cast<size_t>(-static_cast<long long>(row_count)), cursor_);
    first = cursor_ - count;
  }
  void* mem = nullptr;
  HRESULT hr = MAPIAllocateBuffer(CbNewSRowSet(static_cast<ULONG>(count)), &mem);
  if (FAILED(hr)) return hr;
  auto* set = static_cast<LPSRowSet>(mem);
  set->cRows = 0;
  for (size_t i = 0; i < count; ++i) {
    const PropList& row = rows_[view_[first + i]];
    SRow& r = set->aRow[i];
    r.ulAdrEntryPad = 0;
    r.cValues = static_cast<ULONG>(columns_.size());
    void* values = nullptr;
    // FreeProws frees the property array of each row on its own, so each row needs its own
    // allocation.
    if (FAILED(hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * columns_.size()), &values))) break;
    r.lpProps = static_cast<LPSPropValue>(values);
    // Counted as soon as lpProps is valid, so that FreeProws on the error path releases this row
    // too and does not touch the unfilled ones.
    set->cRows = static_cast<ULONG>(i + 1);
    for (size_t c = 0; c < columns_.size(); ++c) {
      const Prop* p = FindProp(row, PROP_ID(columns_[c]));
      if (!p) {
        r.lpProps[c] = NotFoundValue(columns_[c]);
      } else if (FAILED(hr = ToSPropValue(*p, columns_[c], unicode_, values, &r.lpProps[c]))) {
        break;
      }
    }
    if (FAILED(hr)) break;
  }
  if (FAILED(hr)) {
    FreeProws(set);
    return hr;
  }
  // Moved after the last possible failure, so a failed read can be repeated from the same
  // position.
  if (!(flags & TBL_NOADVANCE)) cursor_ = row_count >= 0 ? first + count : first;
  *out = set;
  return S_OK;
}

}  // namespace mapi
