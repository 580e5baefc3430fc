/*
 * Presents an AddressBookProvider as a read-only MAPI address book. The OpenEntry methods all lead
 * to OpenAbEntry, which reads the entry id and creates a container, a distribution list or a mail
 * user. The global list's contents table reads through GalRows, which pages through the provider
 * or holds the matches of a restriction. Name resolution goes through ResolveOne, which rewrites
 * the caller's recipient entry. AddressEntryProps is the one place where an entry becomes
 * properties, so tables, opened objects and resolved recipients agree.
 */
#include "platform/mapi/address_book.h"

#include <algorithm>
#include <cstring>

#include "common/ascii.h"
#include "common/log_hook.h"
#include "platform/mapi/entry_id.h"
#include "platform/mapi/mapi.h"
#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/memory_rows.h"
#include "platform/mapi/paged_table.h"
#include "platform/mapi/prop_arrays.h"
#include "platform/mapi/restriction.h"
#include "platform/mapi/sort_order.h"

namespace mapi {
namespace {

constexpr char16_t kGalName[] = u"Global Address List";
constexpr ULONG PR_CONTAINER_FLAGS = 0x36000003;
constexpr ULONG AB_RECIPIENTS = 0x1;
constexpr ULONG AB_UNMODIFIABLE = 0x8;
constexpr ULONG PR_SEARCH_KEY = 0x300B0102;
// The states that ResolveOne reports and ResolveNames hands to its caller, one for each name it
// reaches.
constexpr ULONG MAPI_UNRESOLVED = 0;
constexpr ULONG MAPI_AMBIGUOUS = 1;
constexpr ULONG MAPI_RESOLVED = 2;

// The part of a restriction that asks for ambiguous name resolution, if any: the
// restriction itself, or one term of an AND.
const SRestriction* FindAnr(const SRestriction& r) {
  // Comparing the id alone accepts either string type of the property. The search descends through
  // nested ANDs but not into other kinds of restriction, and it stops at the first term found.
  if (r.rt == RES_PROPERTY && PROP_ID(r.res.resProperty.ulPropTag) == PROP_ID(PR_ANR_W)) return &r;
  if (r.rt == RES_AND) {
    for (ULONG i = 0; i < r.res.resAnd.cRes; ++i) {
      if (const SRestriction* a = FindAnr(r.res.resAnd.lpRes[i])) return a;
    }
  }
  return nullptr;
}

// Does the row pass `r`, taking the ANR term as already satisfied?
bool PassesRest(const SRestriction& r, const SRestriction* anr, const PropList& row) {
  // The term is recognised by its address, so `anr` must point into the same tree as `r`. A second
  // ANR term is not skipped and goes to RowMatches.
  if (&r == anr) return true;
  if (r.rt == RES_AND) {
    for (ULONG i = 0; i < r.res.resAnd.cRes; ++i) {
      if (!PassesRest(r.res.resAnd.lpRes[i], anr, row)) return false;
    }
    return true;
  }
  return RowMatches(r, row);
}

// The global address list as a row source: the whole list read in pages in address-list
// order (each page continues after the last entry of the previous one), or the entries
// a restriction found.
class GalRows final : public RowSource {
 public:
  explicit GalRows(std::shared_ptr<AddressBookProvider> p) : p_(std::move(p)) {}

  HRESULT Count(ULONG* count) override {
    if (restricted_) {
      *count = static_cast<ULONG>(found_.size());
      return S_OK;
    }
    return p_->CountAddressEntries(count);
  }

  HRESULT Read(size_t first, size_t n, std::vector<const PropList*>* rows) override {
    rows->clear();
    read_.clear();
    if (restricted_) {
      for (size_t i = first; i < found_.size() && i < first + n; ++i) read_.push_back(AddressEntryProps(found_[i]));
    } else {
      std::vector<AddressEntry> page;
      // A read that starts where the last one ended continues after its last entry; any other
      // start goes by position. After Read(0, 50) returns 50 rows, last_end_ is 50, so Read(50,
      // 50) continues from last_, while Read(200, 50) asks for position 200.
      HRESULT hr = (have_last_ && first == last_end_) ? p_->ReadAddressEntriesAfter(last_, n, &page)
                                                      : p_->ReadAddressEntries(first, n, &page);
      if (FAILED(hr)) return hr;
      // An empty page leaves the remembered position alone, so another read at the end of the list
      // still continues after the last entry.
      if (!page.empty()) {
        last_ = page.back();
        last_end_ = first + page.size();
        have_last_ = true;
      }
      read_.reserve(page.size());
      for (const auto& e : page) read_.push_back(AddressEntryProps(e));
    }
    rows->reserve(read_.size());
    // Pointers are taken only once read_ is complete, because growing it could move the rows. They
    // stay valid until the next Read or the end of this object.
    for (const auto& r : read_) rows->push_back(&r);
    return S_OK;
  }

  HRESULT Restrict(const SRestriction* r) override {
    found_.clear();
    // The flag is set again only after every step has succeeded. A refused or failed restriction
    // therefore leaves the whole list showing, and matches already gathered in found_ are not
    // used. A null restriction ends here and simply removes the old one.
    restricted_ = false;
    have_last_ = false;
    if (!r) return S_OK;
    std::vector<AddressEntry> candidates;
    const SRestriction* anr = FindAnr(*r);
    if (anr) {
      if (anr->res.resProperty.relop != RELOP_EQ) return MAPI_E_TOO_COMPLEX;
      Prop text;
      if (FAILED(FromSPropValue(*anr->res.resProperty.lpProp, &text)) || PROP_TYPE(text.tag) != PT_UNICODE)
        return MAPI_E_INVALID_PARAMETER;
      // The provider sees only the search text and the limit, not the other terms, so the limit
      // applies before those terms narrow the result. An error from the search ends the
      // restriction.
      if (HRESULT hr = p_->FindAddressEntries(text.text, p_->AnrLimit(), &candidates); FAILED(hr)) return hr;
      for (auto& e : candidates) {
        // The search has already satisfied the ANR term. Any other terms of the AND are checked
        // here, so a term on the object type can still drop a candidate.
        if (PassesRest(*r, anr, AddressEntryProps(e))) found_.push_back(std::move(e));
      }
    } else {
      // No ANR: the whole list is walked a page at a time; only matches are kept.
      AddressEntry last;
      bool started = false;
      for (;;) {
        std::vector<AddressEntry> page;
        HRESULT hr = started ? p_->ReadAddressEntriesAfter(last, 1024, &page) : p_->ReadAddressEntries(0, 1024, &page);
        if (FAILED(hr)) return hr;
        // Only an empty page ends the walk, not a short one. With full pages, a list of 1500
        // entries takes three reads, returning 1024, 476 and 0 entries.
        if (page.empty()) break;
        started = true;
        // The copy has to be made before the loop below, which may move entries out of the page,
        // including the last.
        last = page.back();
        for (auto& e : page) {
          if (RowMatches(*r, AddressEntryProps(e))) found_.push_back(std::move(e));
        }
      }
    }
    restricted_ = true;
    return S_OK;
  }

  HRESULT Sort(const SSortOrderSet& sort) override {
    // The list is in display-name order; other orders are offered on restricted views.
    bool natural = sort.cSorts == 0 || (sort.cSorts == 1 && PROP_ID(sort.aSort[0].ulPropTag) == PROP_ID(PR_DISPLAY_NAME_W) &&
                                        sort.aSort[0].ulOrder == TABLE_SORT_ASCEND);
    // No keys, or the single key display name ascending, needs no work. The id comparison accepts
    // both string types of the name.
    if (natural) return S_OK;
    if (!restricted_) return MAPI_E_TOO_COMPLEX;
    std::span<const SSortOrder> keys(sort.aSort, sort.cSorts);
    std::vector<std::pair<PropList, AddressEntry>> rows;
    // The properties are built before the pair's constructor moves the entry, because std::move
    // itself is only a cast. Keeping them beside the entry means they are built once for each row,
    // not at each comparison.
    for (auto& e : found_) rows.emplace_back(AddressEntryProps(e), std::move(e));
    // Stable, so entries with equal keys keep the order they had in found_.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& a, const auto& b) { return SortsBefore(keys, a.first, b.first); });
    found_.clear();
    for (auto& r : rows) found_.push_back(std::move(r.second));
    return S_OK;
  }

 private:
  std::shared_ptr<AddressBookProvider> p_;
  bool restricted_ = false;
  std::vector<AddressEntry> found_;
  std::vector<PropList> read_;  // the rows of the last Read
  // last_ is the final entry of the latest non-empty page, and last_end_ is the row position just
  // after it. Both mean something only while have_last_ is true, which Restrict resets.
  AddressEntry last_;
  size_t last_end_ = 0;
  bool have_last_ = false;
};

// The property half shared by the address book objects. A derived class supplies AllProps, and
// reads are answered from that list. Changes are refused with MAPI_E_NO_ACCESS, and the calls for
// named properties and OpenProperty with MAPI_E_NO_SUPPORT. Where a refusal has an object, problem
// or tag list to return, the pointer is set to null first, so a caller that releases it afterwards
// does not use an old value.
template <typename Interface>
class AbObject : public RefCounted<Interface> {
 public:
  virtual PropList AllProps() = 0;

  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* props) override {
    return AnswerProps(AllProps(), tags, flags, count, props);
  }
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override {
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    return AnswerPropList(AllProps(), flags, tags);
  }
  HRESULT SaveChanges(ULONG) override { return MAPI_E_NO_ACCESS; }
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, IUnknown** out) override {
    if (out) *out = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    return MAPI_E_NO_ACCESS;
  }
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    return MAPI_E_NO_ACCESS;
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray* tags) override {
    if (tags) *tags = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
};

// Declared ahead because DistList and Container call it, while it creates both of them.
HRESULT OpenAbEntry(const std::shared_ptr<AddressBookProvider>& p, ULONG cb, LPENTRYID entry_id, LPCIID iid,
                    ULONG* object_type, IUnknown** out);

// Resolution shared by IAddrBook::ResolveName and IABContainer::ResolveNames: the text
// of each unresolved entry (its display name) must name exactly one entry.
HRESULT ResolveOne(AddressBookProvider& p, ULONG flags, ADRENTRY* entry, ULONG* state) {
  *state = MAPI_UNRESOLVED;
  const SPropValue* name = nullptr;
  for (ULONG i = 0; i < entry->cValues; ++i) {
    ULONG tag = entry->rgPropVals[i].ulPropTag;
    // An entry id marks the recipient as already resolved. The entry stays untouched and no search
    // is made, whatever name it carries.
    if (tag == PR_ENTRYID) {
      *state = MAPI_RESOLVED;
      return S_OK;
    }
    // Either string type will do, but a display name tag of another type, such as PT_ERROR, is not
    // taken. If there are several names, the last one counts.
    if (PROP_ID(tag) == PROP_ID(PR_DISPLAY_NAME_W) && (PROP_TYPE(tag) == PT_UNICODE || PROP_TYPE(tag) == PT_STRING8))
      name = &entry->rgPropVals[i];
  }
  if (!name) return MAPI_E_INVALID_PARAMETER;
  std::u16string text = PROP_TYPE(name->ulPropTag) == PT_UNICODE ? std::u16string(name->Value.lpszW ? name->Value.lpszW : u"")
                                                                 : WideText(name->Value.lpszA ? name->Value.lpszA : "");
  std::vector<AddressEntry> found;
  HRESULT hr = p.ResolveAddress(text, p.AnrLimit(), &found);
  // More matches than the limit allows means the same to the caller as two matches: the name is
  // ambiguous.
  if (hr == MAPI_E_TABLE_TOO_BIG) {
    *state = MAPI_AMBIGUOUS;
    return MAPI_E_AMBIGUOUS_RECIP;
  }
  if (FAILED(hr)) return hr;
  if (found.empty()) return MAPI_E_NOT_FOUND;
  if (found.size() > 1) {
    *state = MAPI_AMBIGUOUS;
    return MAPI_E_AMBIGUOUS_RECIP;
  }
  PropList props = AddressEntryProps(found[0]);
  // What the caller put on the entry besides its name (the recipient type) stays.
  for (ULONG i = 0; i < entry->cValues; ++i) {
    Prop keep;
    ULONG id = PROP_ID(entry->rgPropVals[i].ulPropTag);
    // The directory's values win over the caller's. The comparison is by id, so a caller's 8-bit
    // display name is not kept beside the Unicode one. AddressEntryProps sets no recipient type,
    // so the caller's passes through. PT_ERROR entries carry no value worth keeping.
    if (FindProp(props, id) || PROP_TYPE(entry->rgPropVals[i].ulPropTag) == PT_ERROR) continue;
    if (SUCCEEDED(FromSPropValue(entry->rgPropVals[i], &keep))) props.push_back(std::move(keep));
  }
  std::vector<ULONG> tags;
  for (const auto& pr : props) {
    ULONG t = pr.tag;
    // Without MAPI_UNICODE the text properties are returned as PT_STRING8. Only the tag changes
    // here; ToSPropValue below receives it along with the property.
    if (PROP_TYPE(t) == PT_UNICODE && !(flags & MAPI_UNICODE)) t = CHANGE_PROP_TYPE(t, PT_STRING8);
    tags.push_back(t);
  }
  void* mem = nullptr;
  // The new array is completed before the entry is changed, so a failure up to this point or in
  // the loop below leaves the caller's values in place.
  if (FAILED(hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * tags.size()), &mem))) return hr;
  auto* values = static_cast<LPSPropValue>(mem);
  for (size_t i = 0; i < props.size(); ++i) {
    if (FAILED(hr = ToSPropValue(props[i], tags[i], (flags & MAPI_UNICODE) != 0, mem, &values[i]))) {
      MAPIFreeBuffer(mem);
      return hr;
    }
  }
  // The old values must be a MAPIAllocateBuffer block of their own, separate from the address
  // list, as MAPI requires for an ADRLIST. The new block takes its place, and the list's owner
  // frees it.
  MAPIFreeBuffer(entry->rgPropVals);
  entry->rgPropVals = values;
  entry->cValues = static_cast<ULONG>(props.size());
  *state = MAPI_RESOLVED;
  return S_OK;
}

// Represents every opened entry that is not a distribution list. It answers from the entry looked
// up at opening and opens nothing further, so it holds no provider.
class MailUser final : public AbObject<IMailUser> {
 public:
  explicit MailUser(AddressEntry e) : e_(std::move(e)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface<IMailUser>(this, iid, out, {IID_IUnknown, IID_IMAPIProp, IID_IMailUser});
  }
  PropList AllProps() override { return AddressEntryProps(e_); }

 private:
  AddressEntry e_;
};

class Container;

// Offers the container interfaces besides IDistList, as a MAPI distribution list does. It keeps
// the provider for OpenEntry, which accepts any id the address book knows, not only ids of
// members.
class DistList final : public AbObject<IDistList> {
 public:
  DistList(AddressEntry e, std::shared_ptr<AddressBookProvider> p) : e_(std::move(e)), p_(std::move(p)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface<IDistList>(this, iid, out,
                                      {IID_IUnknown, IID_IMAPIProp, IID_IMAPIContainer, IID_IABContainer, IID_IDistList});
  }
  PropList AllProps() override { return AddressEntryProps(e_); }
  // Members are not kept by the mail system: the list's contents are empty.
  HRESULT GetContentsTable(ULONG flags, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = MakeMemoryTable({}, {PR_ENTRYID, PR_DISPLAY_NAME_W}, (flags & MAPI_UNICODE) != 0).detach();
    return S_OK;
  }
  HRESULT GetHierarchyTable(ULONG, IMAPITable** table) override {
    if (table) *table = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG, ULONG* object_type, IUnknown** out) override {
    return OpenAbEntry(p_, cb, entry_id, iid, object_type, out);
  }
  HRESULT ResolveNames(LPSPropTagArray, ULONG, LPADRLIST, ULONG*) override { return MAPI_E_NO_SUPPORT; }

 private:
  AddressEntry e_;
  std::shared_ptr<AddressBookProvider> p_;
};

// Either the root or the global address list, chosen by which_; OpenAbEntry lets no other value
// through. The root has a hierarchy but no contents, and the global list has contents but no
// children.
class Container final : public AbObject<IABContainer> {
 public:
  Container(ULONG which, std::shared_ptr<AddressBookProvider> p) : which_(which), p_(std::move(p)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface<IABContainer>(this, iid, out,
                                         {IID_IUnknown, IID_IMAPIProp, IID_IMAPIContainer, IID_IABContainer});
  }
  PropList AllProps() override { return ContainerProps(which_); }
  // Static, so that the root's hierarchy table can describe the global list without creating an
  // object for it.
  static PropList ContainerProps(ULONG which) {
    PropList all;
    Bytes id = MakeAbContainerId(which);
    PutProp(all, Prop::Binary(PR_ENTRYID, id));
    PutProp(all, Prop::Binary(PR_RECORD_KEY, id));
    PutProp(all, Prop::Long(PR_OBJECT_TYPE, MAPI_ABCONT));
    if (which == kGalContainer) {
      PutProp(all, Prop::Text(PR_DISPLAY_NAME_W, kGalName));
      PutProp(all, Prop::Long(PR_DISPLAY_TYPE, DT_GLOBAL));
      PutProp(all, Prop::Long(PR_CONTAINER_FLAGS, AB_RECIPIENTS | AB_UNMODIFIABLE));
    } else {
      PutProp(all, Prop::Text(PR_DISPLAY_NAME_W, u""));
      PutProp(all, Prop::Long(PR_DISPLAY_TYPE, DT_CONTAINER));
      PutProp(all, Prop::Long(PR_CONTAINER_FLAGS, AB_UNMODIFIABLE));
      PutProp(all, Prop::Bool(PR_SUBFOLDERS, true));
    }
    return all;
  }
  HRESULT GetContentsTable(ULONG flags, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    bool unicode = (flags & MAPI_UNICODE) != 0;
    std::vector<ULONG> columns = {PR_ENTRYID, PR_OBJECT_TYPE, PR_DISPLAY_TYPE,
                                  unicode ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A, PR_INSTANCE_KEY};
    // The root answers with an empty table, not an error. For the global list each call makes a
    // new GalRows, so tables open at the same time do not share a position or a restriction.
    if (which_ != kGalContainer) {
      *table = MakeMemoryTable({}, std::move(columns), unicode).detach();
      return S_OK;
    }
    *table = MakeObject<PagedTable>(std::make_unique<GalRows>(p_), std::move(columns), unicode).detach();
    return S_OK;
  }
  HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    bool unicode = (flags & MAPI_UNICODE) != 0;
    std::vector<PropList> rows;
    // The root has a single row, the global list at depth 0; any other container gets an empty
    // table. HrFindExchangeGlobalAddressList finds the list through the DT_GLOBAL display type in
    // this row.
    if (which_ == kAbRootContainer) {
      PropList gal = ContainerProps(kGalContainer);
      PutProp(gal, Prop::Long(PR_DEPTH, 0));
      PutProp(gal, Prop::Binary(PR_INSTANCE_KEY, InstanceKey(kGalContainer)));
      rows.push_back(std::move(gal));
    }
    *table = MakeMemoryTable(std::move(rows),
                             {PR_ENTRYID, unicode ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A, PR_DISPLAY_TYPE,
                              PR_OBJECT_TYPE, PR_DEPTH},
                             unicode)
                 .detach();
    return S_OK;
  }
  HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG, ULONG* object_type, IUnknown** out) override {
    return OpenAbEntry(p_, cb, entry_id, iid, object_type, out);
  }
  HRESULT ResolveNames(LPSPropTagArray, ULONG flags, LPADRLIST names, ULONG* states) override {
    if (!names || !states) return MAPI_E_INVALID_PARAMETER;
    if (which_ != kGalContainer) return MAPI_E_NO_SUPPORT;
    for (ULONG i = 0; i < names->cEntries; ++i) {
      HRESULT hr = ResolveOne(*p_, flags, &names->aEntries[i], &states[i]);
      // A name that is missing or ambiguous is reported through its state, and the loop goes on:
      // one match, none and several give the states 2, 0 and 1 with S_OK. Another error, such as
      // an entry without a display name, ends the loop and leaves the later states unwritten.
      if (FAILED(hr) && hr != MAPI_E_NOT_FOUND && hr != MAPI_E_AMBIGUOUS_RECIP) return hr;
    }
    return S_OK;
  }

 private:
  ULONG which_;
  std::shared_ptr<AddressBookProvider> p_;
};

HRESULT OpenAbEntry(const std::shared_ptr<AddressBookProvider>& p, ULONG cb, LPENTRYID entry_id, LPCIID iid,
                    ULONG* object_type, IUnknown** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  auto span = AsSpan(cb, entry_id);
  // An empty id means the root container, which is how a caller starts without knowing any id.
  // Container ids are tried before address entry ids.
  std::optional<ULONG> container = span.empty() ? std::optional<ULONG>(kAbRootContainer) : ParseAbContainerId(span);
  if (container) {
    if (*container != kAbRootContainer && *container != kGalContainer) return MAPI_E_UNKNOWN_ENTRYID;
    // A null iid accepts the default interface. The iid is only checked here: whichever accepted
    // one was asked for, the caller receives the same IABContainer pointer.
    if (iid && !(*iid == IID_IUnknown || *iid == IID_IMAPIProp || *iid == IID_IMAPIContainer ||
                 *iid == IID_IABContainer))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    if (object_type) *object_type = MAPI_ABCONT;
    *out = static_cast<IABContainer*>(MakeObject<Container>(*container, p).detach());
    return S_OK;
  }
  auto id = ParseAddressEntryId(span);
  // An id that parses as another kind of MAPI object is well formed but not part of the address
  // book, so it is unknown; anything else is invalid.
  if (!id) return ParseObjectEntryId(span) || ParseStoreEntryId(span) ? MAPI_E_UNKNOWN_ENTRYID : MAPI_E_INVALID_ENTRYID;
  AddressEntry e;
  // The entry is looked up by its legacy DN alone. Its type is then taken from what the provider
  // returns, not from the id.
  if (HRESULT hr = p->FindAddressEntry(id->legacy_dn, &e); FAILED(hr)) {
    return hr == MAPI_E_NOT_FOUND ? MAPI_E_UNKNOWN_ENTRYID : hr;
  }
  if (object_type) *object_type = e.ObjectType();
  if (e.ObjectType() == MAPI_DISTLIST) {
    if (iid && !(*iid == IID_IUnknown || *iid == IID_IMAPIProp || *iid == IID_IMAPIContainer ||
                 *iid == IID_IABContainer || *iid == IID_IDistList))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    *out = static_cast<IDistList*>(MakeObject<DistList>(std::move(e), p).detach());
    return S_OK;
  }
  if (iid && !(*iid == IID_IUnknown || *iid == IID_IMAPIProp || *iid == IID_IMailUser))
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  *out = static_cast<IMailUser*>(MakeObject<MailUser>(std::move(e)).detach());
  return S_OK;
}

// The entry point of the address book. Its own property list holds just the object type, and the
// other calls work through the shared provider.
class AddrBook final : public AbObject<IAddrBook> {
 public:
  explicit AddrBook(std::shared_ptr<AddressBookProvider> p) : p_(std::move(p)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface<IAddrBook>(this, iid, out, {IID_IUnknown, IID_IMAPIProp, IID_IAddrBook});
  }
  PropList AllProps() override {
    PropList all;
    PutProp(all, Prop::Long(PR_OBJECT_TYPE, MAPI_ADDRBOOK));
    return all;
  }
  HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG, ULONG* object_type, IUnknown** out) override {
    return OpenAbEntry(p_, cb, entry_id, iid, object_type, out);
  }
  HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG, ULONG* result) override {
    if (!result) return MAPI_E_INVALID_PARAMETER;
    *result = SameEntry(AsSpan(cb1, id1), AsSpan(cb2, id2)) ? 1 : 0;
    return S_OK;
  }
  HRESULT ResolveName(ULONG_PTR, ULONG flags, const void*, LPADRLIST names) override {
    if (!names) return MAPI_E_INVALID_PARAMETER;
    HRESULT result = S_OK;
    for (ULONG i = 0; i < names->cEntries; ++i) {
      // This call has no array for states, so the value is dropped. The caller recognises a
      // resolved recipient by the PR_ENTRYID that ResolveOne puts on it.
      ULONG state = 0;
      HRESULT hr = ResolveOne(*p_, flags, &names->aEntries[i], &state);
      // An ambiguous name outweighs one that is not found, as in MAPI.
      if (FAILED(hr) && (SUCCEEDED(result) || hr == MAPI_E_AMBIGUOUS_RECIP)) result = hr;
    }
    return result;
  }

 private:
  std::shared_ptr<AddressBookProvider> p_;
};

}  // namespace

PropList AddressEntryProps(const AddressEntry& e) {
  PropList all;
  // The id carries the legacy DN, which OpenAbEntry reads back to look up the entry.
  Bytes id = MakeAddressEntryId(e.legacy_dn, e.ObjectType());
  PutProp(all, Prop::Binary(PR_ENTRYID, id));
  PutProp(all, Prop::Binary(PR_RECORD_KEY, id));
  PutProp(all, Prop::Binary(PR_INSTANCE_KEY, InstanceKey(static_cast<std::uint64_t>(e.id))));
  PutProp(all, Prop::Long(PR_OBJECT_TYPE, e.ObjectType()));
  PutProp(all, Prop::Long(PR_DISPLAY_TYPE, e.DisplayType()));
  PutProp(all, Prop::Text(PR_DISPLAY_NAME_W, e.display_name));
  PutProp(all, Prop::Text(PR_ADDRTYPE_W, u"EX"));
  PutProp(all, Prop::Text(PR_EMAIL_ADDRESS_W, e.legacy_dn));
  // The search key is the address type, a colon and the address in upper case, with a closing zero
  // byte that counts towards the length. "/o=Org/cn=a" gives "EX:/O=ORG/CN=A" and the zero, 15
  // bytes in all.
  std::string search = vex::AsciiUpper("EX:" + NarrowText(e.legacy_dn));
  search.push_back('\0');
  PutProp(all, Prop::Binary(PR_SEARCH_KEY, {reinterpret_cast<const BYTE*>(search.data()), search.size()}));
  // Empty optional fields are left out, so a reader finds the property absent instead of an empty
  // string.
  if (!e.smtp_address.empty()) PutProp(all, Prop::Text(PR_SMTP_ADDRESS_W, e.smtp_address));
  if (!e.alias.empty()) PutProp(all, Prop::Text(PR_ACCOUNT_W, e.alias));
  if (!e.home_mdb.empty()) PutProp(all, Prop::Text(PR_EMS_AB_HOME_MDB_W, e.home_mdb));
  return all;
}

HRESULT OpenAddressBookObject(std::shared_ptr<AddressBookProvider> provider, IAddrBook** address_book) {
  if (!address_book || !provider) return MAPI_E_INVALID_PARAMETER;
  *address_book = MakeObject<AddrBook>(std::move(provider)).detach();
  return S_OK;
}

// Opens the root by its empty id and searches its hierarchy table for the row shown as DT_GLOBAL.
// It uses only the MAPI interfaces, not the classes above. The id returned belongs to the caller,
// who frees it with MAPIFreeBuffer; after a failure past the argument check, the size is 0 and the
// pointer null.
HRESULT HrFindExchangeGlobalAddressList(IAddrBook* ab, ULONG* cb, LPENTRYID* entry_id) {
  if (!ab || !cb || !entry_id) return MAPI_E_INVALID_PARAMETER;
  *cb = 0;
  *entry_id = nullptr;
  MapiPtr<IABContainer> root;
  ULONG type = 0;
  HRESULT hr = ab->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, root.put_unknown());
  if (FAILED(hr)) return hr;
  if (!root) return MAPI_E_INVALID_OBJECT;
  MapiPtr<IMAPITable> table;
  if (FAILED(hr = root->GetHierarchyTable(0, table.put()))) return hr;
  SizedSPropTagArray<2> cols;
  // The column order fixes the places used below: lpProps[0] is the entry id and lpProps[1] the
  // display type.
  cols.aulPropTag[0] = PR_ENTRYID;
  cols.aulPropTag[1] = PR_DISPLAY_TYPE;
  RowSetPtr rows;
  if (FAILED(hr = HrQueryAllRows(table.get(), cols.get(), nullptr, nullptr, 0, rows.put()))) return hr;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SRow& r = rows->aRow[i];
    // MAPI returns a missing column with a PT_ERROR tag in its place, so both tags are checked
    // before a value is read.
    if (r.lpProps[0].ulPropTag != PR_ENTRYID || r.lpProps[1].ulPropTag != PR_DISPLAY_TYPE ||
        r.lpProps[1].Value.l != static_cast<LONG>(DT_GLOBAL))
      continue;
    // The id is copied because the row set that holds it is released on return.
    void* mem = nullptr;
    if (FAILED(hr = MAPIAllocateBuffer(r.lpProps[0].Value.bin.cb, &mem))) return hr;
    std::memcpy(mem, r.lpProps[0].Value.bin.lpb, r.lpProps[0].Value.bin.cb);
    *cb = r.lpProps[0].Value.bin.cb;
    *entry_id = static_cast<LPENTRYID>(mem);
    return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

}  // namespace mapi
