/*
 * Checks restriction trees and evaluates them against a row of properties. CheckRestriction must
 * accept a tree before RowMatches walks it, because RowMatches follows the pointers without
 * testing them and sets no depth limit of its own. Leaf conditions find their property through
 * Lookup; text and binary matching goes through Content, and ordering through CompareProps and
 * Relation. A condition that cannot be evaluated counts as no match, not as an error.
 */
#include "platform/mapi/restriction.h"

#include <algorithm>

namespace mapi {

HRESULT CheckRestriction(const SRestriction* r, int depth) {
  if (!r) return MAPI_E_INVALID_PARAMETER;
  // Bounds the recursion here and, for accepted trees, in RowMatches. Each AND, OR or NOT adds one
  // level.
  if (depth > 64) return MAPI_E_TOO_COMPLEX;
  switch (r->rt) {
    case RES_AND:
    case RES_OR:
      // OR is read through the AND member as well, as both hold a count and an array. A null array
      // is accepted when the count is 0.
      if (r->res.resAnd.cRes && !r->res.resAnd.lpRes) return MAPI_E_INVALID_PARAMETER;
      for (ULONG i = 0; i < r->res.resAnd.cRes; ++i) {
        if (HRESULT hr = CheckRestriction(&r->res.resAnd.lpRes[i], depth + 1); FAILED(hr)) return hr;
      }
      return S_OK;
    case RES_NOT:
      return CheckRestriction(r->res.resNot.lpRes, depth + 1);
    case RES_PROPERTY:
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

// Here c is the order of the row's value against the other one, so RELOP_LT holds when the row's
// value is the smaller.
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

const Prop* Lookup(const PropList& row, ULONG tag) {
  const Prop* p = FindProp(row, PROP_ID(tag));
  // An error value stands for a property without a usable value, so conditions treat it as absent.
  // The lookup goes by id alone; the type in the tag is not compared.
  if (!p || PROP_TYPE(p->tag) == PT_ERROR) return nullptr;
  return p;
}

bool Content(const SContentRestriction& c, const PropList& row) {
  const Prop* have = Lookup(row, c.ulPropTag);
  Prop want;
  if (!have || FAILED(FromSPropValue(*c.lpProp, &want))) return false;
  // FL_LOOSE is handled just like FL_IGNORECASE.
  bool fold = (c.ulFuzzyLevel & (FL_IGNORECASE | FL_LOOSE)) != 0;
  auto eq = [&](char16_t a, char16_t b) { return fold ? FoldCase(a) == FoldCase(b) : a == b; };
  if (PROP_TYPE(have->tag) == PT_UNICODE && PROP_TYPE(want.tag) == PT_UNICODE) {
    const auto& h = have->text;
    const auto& w = want.text;
    // The low 16 bits choose the kind of match and the flags tested above lie outside them. A kind
    // other than prefix or substring compares the full string.
    switch (c.ulFuzzyLevel & 0xFFFF) {
      case FL_PREFIX:
        // The size test must come first, since std::equal would otherwise read past the end of the
        // shorter row value.
        return h.size() >= w.size() && std::equal(w.begin(), w.end(), h.begin(), eq);
      case FL_SUBSTRING:
        return std::search(h.begin(), h.end(), w.begin(), w.end(), eq) != h.end();
      default:
        return h.size() == w.size() && std::equal(w.begin(), w.end(), h.begin(), eq);
    }
  }
  // Bytes are compared exactly; the case flags have no effect on them.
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

bool RowMatches(const SRestriction& r, const PropList& row) {
  switch (r.rt) {
    // An AND without conditions matches every row, and an OR without conditions matches none.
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
      // Since a missing property makes a condition false, NOT turns it into a match: NOT (x equals
      // 5) also accepts rows that have no x.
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
      // Values that cannot be compared do not match under any relation, not even RELOP_NE.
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
      // With a value of 5 and a mask of 4 the result is 4, so BMR_EQZ fails and the opposite test
      // matches.
      bool zero = (static_cast<ULONG>(p->num) & r.res.resBitMask.ulMask) == 0;
      return r.res.resBitMask.relBMR == BMR_EQZ ? zero : !zero;
    }
    default:
      return false;
  }
}

}  // namespace mapi
