/*
 * Opens a message store and answers MAPI calls on it, its folders and its messages by turning them
 * into provider calls. OpenStoreObject fills one StoreContext, which the objects then share as
 * const. The store and its folders build their properties anew at each request, whereas a message
 * edits a record of its own, which reaches the provider at SaveChanges or, as a Sent Items copy,
 * after SubmitMessage. Property requests run through AllProps and AnswerProps, and buffers handed
 * to callers come from MAPIAllocateBuffer.
 */
#include "platform/mapi/store_objects.h"

#include <cstring>
#include <ctime>

#include "common/log_hook.h"
#include "platform/mapi/address_book_provider.h"
#include "platform/mapi/internet_message.h"
#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/property_stream.h"
#include "platform/mapi/table.h"

namespace mapi {

// Callers test the result as a condition, so counter 0 has to stay reserved for a role without a
// folder.
std::uint64_t StoreContext::Role(FolderRole role) const {
  for (const auto& [r, c] : roles) {
    if (r == role) return c;
  }
  return 0;
}
// Properties of opened objects use the long-term form. Rows of the hierarchy and contents tables
// ask for the short-term form in PR_ENTRYID and carry the long-term one beside it.
Bytes StoreContext::FolderEntryId(std::uint64_t counter, bool short_term) const {
  return MakeObjectEntryId(EntryKind::kFolder, store.guid, counter, short_term);
}
Bytes StoreContext::MessageEntryId(std::uint64_t counter, bool short_term) const {
  return MakeObjectEntryId(EntryKind::kMessage, store.guid, counter, short_term);
}

// Answers a property request from a prepared list. Slot i of the answer belongs to tag i of the
// request, so a missing property fills its slot with NotFoundValue instead of being left out. A
// PT_ERROR slot turns the result into MAPI_W_ERRORS_RETURNED, which is a success code: FAILED()
// does not catch it and the values are still handed out.
HRESULT AnswerProps(const PropList& all, LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* props) {
  if (!count || !props) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *props = nullptr;
  bool unicode = (flags & MAPI_UNICODE) != 0;
  std::vector<ULONG> wanted;
  if (tags) {
    wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  } else {
    for (const auto& p : all) {
      // With no tags given, the caller gets the properties not held as errors. PT_UNSPECIFIED
      // leaves the type of each answer to ToSPropValue.
      if (PROP_TYPE(p.tag) != PT_ERROR) wanted.push_back(CHANGE_PROP_TYPE(p.tag, PT_UNSPECIFIED));
    }
  }
  void* mem = nullptr;
  // Room for one value is requested even when nothing is wanted, so an empty answer still comes
  // with a buffer the caller can free.
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())), &mem);
  if (FAILED(hr)) return hr;
  auto* values = static_cast<LPSPropValue>(mem);
  bool errors = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const Prop* p = FindProp(all, PROP_ID(wanted[i]));
    if (!p) {
      values[i] = NotFoundValue(wanted[i]);
    } else if (FAILED(hr = ToSPropValue(*p, wanted[i], unicode, mem, &values[i]))) {
      MAPIFreeBuffer(mem);
      return hr;
    }
    if (PROP_TYPE(values[i].ulPropTag) == PT_ERROR) errors = true;
  }
  *count = static_cast<ULONG>(wanted.size());
  *props = values;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Tells whether an id belongs to a value that this layer derives, such as PR_ENTRYID from the
// store's GUID and a counter. It compares ids without the type, so a tag with another type is
// recognised too. Setting such a property is answered with MAPI_E_COMPUTED.
bool IsComputedProperty(ULONG id) {
  static const ULONG kComputed[] = {PR_ENTRYID,        PR_OBJECT_TYPE,       PR_SOURCE_KEY,       PR_PARENT_SOURCE_KEY,
                                    PR_PARENT_ENTRYID, PR_RECORD_KEY,        PR_STORE_ENTRYID,    PR_CONTENT_COUNT,
                                    PR_SUBFOLDERS,     PR_ASSOC_CONTENT_COUNT, PR_FOLDER_TYPE,    PR_INSTANCE_KEY,
                                    PR_DEPTH,          PR_LONGTERM_ENTRYID_FROM_TABLE, PR_CREATION_TIME,
                                    PR_LAST_MODIFICATION_TIME, PR_STORE_RECORD_KEY, PR_CONTENT_UNREAD};
  for (ULONG t : kComputed) {
    if (PROP_ID(t) == id) return true;
  }
  return false;
}

namespace {

bool IsComputed(ULONG id) { return IsComputedProperty(id); }

Bytes GuidBytes(const StoreGuid& g) { return Bytes(g.begin(), g.end()); }

// Writes the counter low byte first, whatever the machine's own byte order: counter 0x0102 gives
// 02 01 00 00 00 00 00 00. Folder and message rows use it as PR_INSTANCE_KEY.
Bytes InstanceKey(std::uint64_t counter) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<BYTE>(counter >> (8 * i));
  return b;
}

// Builds the full property list of a folder. The stored properties go in first and the record's
// fields and derived values are put over them, so the order matters: a stored value must not hide
// a derived one.
PropList FolderProps(const StoreContext& ctx, const FolderRecord& f) {
  PropList all = f.props;
  Bytes eid = ctx.FolderEntryId(f.counter);
  PutProp(all, Prop::Text(PR_DISPLAY_NAME_W, f.display_name));
  if (!f.container_class.empty()) PutProp(all, Prop::Text(PR_CONTAINER_CLASS_W, f.container_class));
  PutProp(all, Prop::Bool(PR_ATTR_HIDDEN, f.hidden));
  PutProp(all, Prop::Binary(PR_ENTRYID, eid));
  PutProp(all, Prop::Binary(PR_RECORD_KEY, eid));
  PutProp(all, Prop::Long(PR_OBJECT_TYPE, MAPI_FOLDER));
  PutProp(all, Prop::Long(PR_FOLDER_TYPE, f.role == FolderRole::kRoot ? FOLDER_ROOT : FOLDER_GENERIC));
  PutProp(all, Prop::Binary(PR_SOURCE_KEY, MakeSourceKey(ctx.store.guid, f.counter)));
  // A parent of 0 marks a folder without one, which gets neither parent property from here.
  if (f.parent) {
    PutProp(all, Prop::Binary(PR_PARENT_SOURCE_KEY, MakeSourceKey(ctx.store.guid, f.parent)));
    PutProp(all, Prop::Binary(PR_PARENT_ENTRYID, ctx.FolderEntryId(f.parent)));
  }
  PutProp(all, Prop::Binary(PR_STORE_ENTRYID, ctx.StoreEntryId()));
  PutProp(all, Prop::Binary(PR_STORE_RECORD_KEY, GuidBytes(ctx.store.guid)));
  PutProp(all, Prop::Long(PR_CONTENT_COUNT, f.content_count));
  PutProp(all, Prop::Long(PR_CONTENT_UNREAD, 0));
  PutProp(all, Prop::Long(PR_ASSOC_CONTENT_COUNT, f.assoc_content_count));
  PutProp(all, Prop::Bool(PR_SUBFOLDERS, f.has_subfolders));
  Prop t;
  t.tag = PR_CREATION_TIME;
  t.num = f.created;
  PutProp(all, t);
  t.tag = PR_LAST_MODIFICATION_TIME;
  t.num = f.modified;
  PutProp(all, t);
  // The store root and the Inbox point at the special folders of a mailbox.
  if (!ctx.store.is_public && (f.role == FolderRole::kRoot || f.role == FolderRole::kInbox)) {
    const std::pair<ULONG, FolderRole> kSpecial[] = {
        {PR_IPM_APPOINTMENT_ENTRYID, FolderRole::kCalendar}, {PR_IPM_CONTACT_ENTRYID, FolderRole::kContacts},
        {PR_IPM_JOURNAL_ENTRYID, FolderRole::kJournal},      {PR_IPM_NOTE_ENTRYID, FolderRole::kNotes},
        {PR_IPM_TASK_ENTRYID, FolderRole::kTasks},           {PR_IPM_DRAFTS_ENTRYID, FolderRole::kDrafts}};
    for (auto [tag, role] : kSpecial) {
      // A role that no folder plays leaves its property out, rather than giving an entry id made
      // from counter 0.
      if (auto c = ctx.Role(role)) PutProp(all, Prop::Binary(tag, ctx.FolderEntryId(c)));
    }
    Prop ren;
    ren.tag = PR_ADDITIONAL_REN_ENTRYIDS;
    for (FolderRole role : {FolderRole::kConflicts, FolderRole::kSyncIssues, FolderRole::kLocalFailures,
                            FolderRole::kServerFailures, FolderRole::kJunkEmail}) {
      auto c = ctx.Role(role);
      // This list is read by position, so a missing folder leaves an empty entry to keep the later
      // ones in place. Without a conflicts folder, index 0 is empty, sync issues stays at index 1
      // and junk e-mail at index 4.
      ren.mv_bin.push_back(c ? ctx.FolderEntryId(c) : Bytes());
    }
    PutProp(all, std::move(ren));
  }
  return all;
}

// Builds the full property list of a message in the same order as FolderProps: stored properties
// first, derived ones over them. Both an opened message and the rows of a contents table come from
// here.
PropList MessageProps(const StoreContext& ctx, const MessageRecord& m) {
  PropList all = m.props;
  ULONG flags = m.associated ? 0x40u : 0u;  // MSGFLAG_ASSOCIATED
  // Stored flags are combined with the associated bit and not replaced: a stored 0x1 on an
  // associated message reads as 0x41.
  if (const Prop* p = FindProp(all, PROP_ID(PR_MESSAGE_FLAGS))) flags |= static_cast<ULONG>(p->num);
  PutProp(all, Prop::Long(PR_MESSAGE_FLAGS, flags));
  PutProp(all, Prop::Long(PR_OBJECT_TYPE, MAPI_MESSAGE));
  PutProp(all, Prop::Binary(PR_PARENT_ENTRYID, ctx.FolderEntryId(m.folder)));
  PutProp(all, Prop::Binary(PR_PARENT_SOURCE_KEY, MakeSourceKey(ctx.store.guid, m.folder)));
  PutProp(all, Prop::Binary(PR_STORE_ENTRYID, ctx.StoreEntryId()));
  PutProp(all, Prop::Binary(PR_STORE_RECORD_KEY, GuidBytes(ctx.store.guid)));
  // Counter 0 marks a message that has not been saved. It has no identity yet, so the entry id,
  // the record and source keys and the two times are left out until SaveChanges brings in a record
  // with a counter.
  if (m.counter) {
    Bytes eid = ctx.MessageEntryId(m.counter);
    PutProp(all, Prop::Binary(PR_ENTRYID, eid));
    PutProp(all, Prop::Binary(PR_RECORD_KEY, eid));
    PutProp(all, Prop::Binary(PR_SOURCE_KEY, MakeSourceKey(ctx.store.guid, m.counter)));
    Prop t;
    t.tag = PR_CREATION_TIME;
    t.num = m.created;
    PutProp(all, t);
    t.tag = PR_LAST_MODIFICATION_TIME;
    t.num = m.modified;
    PutProp(all, t);
  }
  return all;
}

// Hands refused properties to the caller. A null `out` means that the caller does not want them,
// and an empty list leaves *out null. The result is S_OK even when there are problems, so a caller
// learns of them from the array alone.
HRESULT MakeProblems(const std::vector<SPropProblem>& problems, LPSPropProblemArray* out) {
  if (!out) return S_OK;
  *out = nullptr;
  if (problems.empty()) return S_OK;
  void* mem = nullptr;
  // One element more than needed is allocated, which covers padding between the count and the
  // array: two problems get room for three.
  HRESULT hr = MAPIAllocateBuffer(
      static_cast<ULONG>(sizeof(ULONG) + sizeof(SPropProblem) * problems.size() + sizeof(SPropProblem)), &mem);
  if (FAILED(hr)) return hr;
  auto* arr = static_cast<LPSPropProblemArray>(mem);
  arr->cProblem = static_cast<ULONG>(problems.size());
  std::memcpy(arr->aProblem, problems.data(), sizeof(SPropProblem) * problems.size());
  *out = arr;
  return S_OK;
}

// The IMAPIProp methods that every object of a store answers the same way.
template <typename Interface>
class PropObject : public RefCounted<Interface> {
 public:
  explicit PropObject(std::shared_ptr<const StoreContext> ctx) : ctx_(std::move(ctx)) {}

  // Each kind of object supplies its complete list here. GetProps and GetPropList both work from
  // it, so a property added to AllProps becomes visible through both.
  virtual HRESULT AllProps(PropList* all) = 0;

  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* props) override {
    // The answer is made from a local copy. A message locks its mutex just while it fills the
    // copy, not during the conversion and allocation that follow.
    PropList all;
    if (HRESULT hr = AllProps(&all); FAILED(hr)) return hr;
    return AnswerProps(all, tags, flags, count, props);
  }
  HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) override {
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    PropList all;
    if (HRESULT hr = AllProps(&all); FAILED(hr)) return hr;
    void* mem = nullptr;
    HRESULT hr = MAPIAllocateBuffer(CbNewSPropTagArray(static_cast<ULONG>(all.size())), &mem);
    if (FAILED(hr)) return hr;
    auto* arr = static_cast<LPSPropTagArray>(mem);
    arr->cValues = static_cast<ULONG>(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      ULONG t = all[i].tag;
      // Without MAPI_UNICODE a text property is named by its 8-bit tag; the id stays the same, so
      // 0x0037001F becomes 0x0037001E.
      if (!(flags & MAPI_UNICODE) && PROP_TYPE(t) == PT_UNICODE) t = CHANGE_PROP_TYPE(t, PT_STRING8);
      arr->aulPropTag[i] = t;
    }
    *tags = arr;
    return S_OK;
  }
  // The answer for objects that open no property as a stream, which are the store and its folders;
  // Message overrides it.
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, IUnknown** out) override {
    if (out) *out = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override {
    if (!tags || !names || count == 0) return MAPI_E_INVALID_PARAMETER;
    *tags = nullptr;
    // The names are checked and copied in full before the provider is asked, so one bad name fails
    // the call before an id is created for another.
    std::vector<NamedKey> keys(count);
    for (ULONG i = 0; i < count; ++i) {
      if (!names[i] || !names[i]->lpguid) return MAPI_E_INVALID_PARAMETER;
      keys[i].guid = *names[i]->lpguid;
      keys[i].kind = names[i]->ulKind;
      if (keys[i].kind == MNID_ID) {
        keys[i].id = names[i]->Kind.lID;
      } else if (keys[i].kind == MNID_STRING) {
        if (!names[i]->Kind.lpwstrName) return MAPI_E_INVALID_PARAMETER;
        keys[i].name = names[i]->Kind.lpwstrName;
      } else {
        return MAPI_E_INVALID_PARAMETER;
      }
    }
    bool create = (flags & MAPI_CREATE) != 0;
    // Looking names up works on a store opened to read; just the creation of missing ids needs
    // write access.
    if (create && !ctx_->writable) return MAPI_E_NO_ACCESS;
    std::vector<ULONG> ids;
    if (HRESULT hr = ctx_->provider->GetIDsFromNames(ctx_->store, keys, create, &ids); FAILED(hr)) return hr;
    void* mem = nullptr;
    HRESULT hr = MAPIAllocateBuffer(CbNewSPropTagArray(count), &mem);
    if (FAILED(hr)) return hr;
    auto* arr = static_cast<LPSPropTagArray>(mem);
    arr->cValues = count;
    bool missing = false;
    for (ULONG i = 0; i < count; ++i) {
      // The provider reports an unknown name as id 0. Its slot gets a PT_ERROR tag, which keeps
      // the slots in step with the names, and the call returns a warning instead of a failure.
      arr->aulPropTag[i] = ids[i] ? PROP_TAG(PT_UNSPECIFIED, ids[i]) : PROP_TAG(PT_ERROR, 0);
      missing |= ids[i] == 0;
    }
    *tags = arr;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
  // Translates the given tags back to names; the property set and the flags are not looked at. The
  // caller must supply the tags, so a request that leaves the choice of ids to the store is
  // refused.
  HRESULT GetNamesFromIDs(LPSPropTagArray* tags, LPGUID, ULONG, ULONG* count, LPMAPINAMEID** names) override {
    if (!tags || !*tags || !count || !names) return MAPI_E_INVALID_PARAMETER;
    std::vector<ULONG> ids;
    for (ULONG i = 0; i < (*tags)->cValues; ++i) ids.push_back(PROP_ID((*tags)->aulPropTag[i]));
    std::vector<std::optional<NamedKey>> keys;
    if (HRESULT hr = ctx_->provider->GetNamesFromIDs(ctx_->store, ids, &keys); FAILED(hr)) return hr;
    void* mem = nullptr;
    // The extra slot keeps the size above zero when there are no ids.
    HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(LPMAPINAMEID) * (ids.size() + 1)), &mem);
    if (FAILED(hr)) return hr;
    auto* out = static_cast<LPMAPINAMEID*>(mem);
    bool missing = false;
    for (size_t i = 0; i < ids.size(); ++i) {
      // Set before the test below, so that an id without a name leaves a null pointer in its slot
      // and not uninitialised memory.
      out[i] = nullptr;
      if (!keys[i]) {
        missing = true;
        continue;
      }
      void* n = nullptr;
      void* g = nullptr;
      // The structure, its GUID and its text are chained to mem by MAPIAllocateMore. One
      // MAPIFreeBuffer of mem therefore releases them together, here on failure and later in the
      // caller's hands.
      if (FAILED(hr = MAPIAllocateMore(sizeof(MAPINAMEID), mem, &n)) ||
          FAILED(hr = MAPIAllocateMore(sizeof(GUID), mem, &g))) {
        MAPIFreeBuffer(mem);
        return hr;
      }
      auto* name = static_cast<LPMAPINAMEID>(n);
      std::memcpy(g, &keys[i]->guid, sizeof(GUID));
      name->lpguid = static_cast<LPGUID>(g);
      name->ulKind = keys[i]->kind;
      if (keys[i]->kind == MNID_ID) {
        name->Kind.lID = keys[i]->id;
      } else {
        void* s = nullptr;
        // Two bytes for each UTF-16 unit and for the terminator: a name of 3 characters takes (3 +
        // 1) * 2 = 8 bytes.
        if (FAILED(hr = MAPIAllocateMore(static_cast<ULONG>((keys[i]->name.size() + 1) * 2), mem, &s))) {
          MAPIFreeBuffer(mem);
          return hr;
        }
        std::memcpy(s, keys[i]->name.c_str(), (keys[i]->name.size() + 1) * 2);
        name->Kind.lpwstrName = static_cast<char16_t*>(s);
      }
      out[i] = name;
    }
    *count = static_cast<ULONG>(ids.size());
    *names = out;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

 protected:
  std::shared_ptr<const StoreContext> ctx_;
};

class Folder;
class Message;

// Declared ahead because Folder::OpenEntry calls it, while its definition needs the complete
// Folder and Message classes.
HRESULT OpenObject(const std::shared_ptr<const StoreContext>& ctx, ULONG cb, LPENTRYID entry_id, LPCIID iid,
                   ULONG flags, ULONG* object_type, IUnknown** out);

// A message edited in memory: changes go to record_ and reach the provider at SaveChanges. Whether
// it is writable is fixed at construction, so that is tested before the lock is taken. The
// recipients and the submitted state belong to this object and are not part of the record.
class Message final : public PropObject<IMessage> {
 public:
  Message(std::shared_ptr<const StoreContext> ctx, MessageRecord record, bool writable)
      : PropObject(std::move(ctx)), record_(std::move(record)), writable_(writable) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IMAPIProp || iid == IID_IMessage) {
      AddRef();
      *out = static_cast<IMessage*>(this);
      return S_OK;
    }
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  HRESULT AllProps(PropList* all) override {
    std::lock_guard lock(mutex_);
    *all = MessageProps(*ctx_, record_);
    return S_OK;
  }
  // Sets what it can: a refused property is noted with its index, tag and error, and the loop goes
  // on with the next. The call still succeeds, so the caller must look at `problems`.
  HRESULT SetProps(ULONG count, LPSPropValue props, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    if (!props && count) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    std::vector<SPropProblem> bad;
    std::lock_guard lock(mutex_);
    for (ULONG i = 0; i < count; ++i) {
      ULONG id = PROP_ID(props[i].ulPropTag);
      Prop p;
      // Computed ids are refused before conversion. A PT_ERROR value converts but is refused as
      // well, since it reports a status and is not content to store.
      HRESULT hr = IsComputed(id) ? MAPI_E_COMPUTED : FromSPropValue(props[i], &p);
      if (SUCCEEDED(hr) && PROP_TYPE(p.tag) == PT_ERROR) hr = MAPI_E_INVALID_TYPE;
      if (FAILED(hr)) {
        bad.push_back({i, props[i].ulPropTag, hr});
        continue;
      }
      PutProp(record_.props, std::move(p));
    }
    return MakeProblems(bad, problems);
  }
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    std::lock_guard lock(mutex_);
    // Removal goes by id, so the type in the given tag does not matter. No problem is reported for
    // a single tag.
    for (ULONG i = 0; i < tags->cValues; ++i) RemoveProp(record_.props, PROP_ID(tags->aulPropTag[i]));
    return S_OK;
  }
  HRESULT SaveChanges(ULONG) override {
    if (!writable_) return MAPI_E_NO_ACCESS;
    std::lock_guard lock(mutex_);
    // The provider works on a copy. If saving fails, record_ keeps its state and the caller can
    // try again; if it succeeds, the copy replaces record_ together with whatever the provider
    // filled in.
    MessageRecord copy = record_;
    HRESULT hr = ctx_->provider->SaveMessage(ctx_->store, &copy);
    if (FAILED(hr)) return hr;
    record_ = std::move(copy);
    return S_OK;
  }
  HRESULT ModifyRecipients(ULONG flags, void* recipients) override;
  HRESULT SubmitMessage(ULONG flags) override;
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, IUnknown** out) override;

 private:
  HRESULT StreamCommitted(ULONG tag, std::span<const BYTE> data);
  HRESULT Envelope(std::vector<std::pair<ULONG, MailAddress>>* recipients);
  HRESULT CopyToSentItems(const InternetMessageParts& parts, const std::vector<std::pair<ULONG, MailAddress>>& rcpts);

  // Guards the record, the recipients, the next row id and the submitted flag. It is not
  // recursive: Envelope and CopyToSentItems run while SubmitMessage holds it, so they must not
  // call AllProps, SetProps or another method that locks.
  std::mutex mutex_;
  MessageRecord record_;
  bool writable_;
  // Rows that passed ModifyRecipients. Each has a PR_ROWID and a PR_RECIPIENT_TYPE, and Envelope
  // reads the type without testing for it.
  std::vector<PropList> recipients_;
  // Keeps counting when the list is replaced, so an id from the old list does not come to mean a
  // row of the new one.
  LONG next_row_id_ = 0;
  // Set once the transport has accepted the message. From then on a second submission, a change of
  // recipients and a stream commit are answered with MAPI_E_SUBMITTED.
  bool submitted_ = false;
};

namespace {

// Narrows an address to ASCII. One character above 0x7F empties the whole result instead of being
// dropped, because dropping it would leave a different address that might still look valid.
std::string Utf8Of(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    if (c > 0x7F) return {};  // SMTP addresses are ASCII here
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Gives the property only when it is held as Unicode text, so callers may read `text` from a
// non-null result; a missing property and one of another type both give null.
const Prop* TextOf(const PropList& row, ULONG tag) {
  const Prop* p = FindProp(row, PROP_ID(tag));
  return p && PROP_TYPE(p->tag) == PT_UNICODE ? p : nullptr;
}

// Converts Unix seconds to the 100-nanosecond units since 1601 that MAPI times use. Unix time 0
// gives 116444736000000000, and each further second adds 10000000.
std::int64_t FileTimeNow(vex::Clock& clock) { return clock.UnixSeconds() * 10000000 + 116444736000000000LL; }

// Joins the recipients of one type with "; " in list order, using the address where a display name
// is empty. The type is compared whole, which works because Envelope has already removed the
// MAPI_P1 bit.
std::u16string JoinNames(const std::vector<std::pair<ULONG, MailAddress>>& rcpts, ULONG type) {
  std::u16string out;
  for (const auto& [t, a] : rcpts) {
    if (t != type) continue;
    if (!out.empty()) out += u"; ";
    out += a.display_name.empty() ? WideText(a.address) : a.display_name;
  }
  return out;
}

}  // namespace

// A recipient row: its type (MAPI_TO by default) and either an SMTP address, checked
// here, or an address-book entry (by entry id or Exchange DN) turned into its SMTP
// address at submission.
HRESULT Message::ModifyRecipients(ULONG flags, void* recipients) {
  auto* list = static_cast<LPADRLIST>(recipients);
  if (!list) return MAPI_E_INVALID_PARAMETER;
  if (flags & ~(MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE)) return MAPI_E_UNKNOWN_FLAGS;
  if (!writable_) return MAPI_E_NO_ACCESS;
  // Rows are converted and checked here before the lock is taken, so a malformed row fails the
  // call while recipients_ is still untouched.
  std::vector<PropList> rows;
  for (ULONG i = 0; i < list->cEntries; ++i) {
    const ADRENTRY& e = list->aEntries[i];
    if (e.cValues && !e.rgPropVals) return MAPI_E_INVALID_PARAMETER;
    PropList row;
    for (ULONG j = 0; j < e.cValues; ++j) {
      Prop p;
      // Error values, such as a table row can carry for a missing column, are passed over instead
      // of failing the row.
      if (PROP_TYPE(e.rgPropVals[j].ulPropTag) == PT_ERROR) continue;
      if (HRESULT hr = FromSPropValue(e.rgPropVals[j], &p); FAILED(hr)) return hr;
      PutProp(row, std::move(p));
    }
    // A row to remove is matched by PR_ROWID alone, so it needs neither a type nor an address.
    if (flags & MODRECIP_REMOVE) {
      rows.push_back(std::move(row));
      continue;
    }
    // MAPI_P1 is a flag on top of the type, so it is masked off before the range check: 0x10000002
    // is checked as 2, which is MAPI_CC. The stored row keeps the bit until Envelope removes it.
    const Prop* type = FindProp(row, PROP_ID(PR_RECIPIENT_TYPE));
    if (!type) {
      PutProp(row, Prop::Long(PR_RECIPIENT_TYPE, MAPI_TO));
    } else if (PROP_TYPE(type->tag) != PT_LONG ||
               ((type->num & ~static_cast<std::int64_t>(MAPI_P1)) < MAPI_TO ||
                (type->num & ~static_cast<std::int64_t>(MAPI_P1)) > MAPI_BCC)) {
      return MAPI_E_INVALID_PARAMETER;
    }
    const Prop* addrtype = TextOf(row, PR_ADDRTYPE_W);
    const Prop* address = TextOf(row, PR_EMAIL_ADDRESS_W);
    bool smtp = addrtype && EqualsIgnoreCase(addrtype->text, u"SMTP");
    // An entry id is enough without an address type, while an Exchange DN must come with the type
    // EX. When a row has both an SMTP type and an entry id, SMTP wins; Envelope tests in the same
    // order, so the address checked here is the one used.
    bool by_entry = !smtp && (FindProp(row, PROP_ID(PR_ENTRYID)) || (address && addrtype && EqualsIgnoreCase(addrtype->text, u"EX")));
    // An address that could change the meaning of a header or of an SMTP command is refused.
    if (smtp ? !address || !IsValidSmtpAddress(Utf8Of(address->text)) : !by_entry) return MAPI_E_INVALID_PARAMETER;
    rows.push_back(std::move(row));
  }
  std::lock_guard lock(mutex_);
  if (submitted_) return MAPI_E_SUBMITTED;
  auto row_id = [](const PropList& r) -> std::optional<std::int64_t> {
    const Prop* p = FindProp(r, PROP_ID(PR_ROWID));
    return p ? std::optional<std::int64_t>(p->num) : std::nullopt;
  };
  // Existing rows are found by PR_ROWID and handled one at a time in the caller's order. If both
  // flags are given, removal wins. A modified row is replaced whole, so properties that the caller
  // leaves out are gone afterwards.
  if (flags & (MODRECIP_MODIFY | MODRECIP_REMOVE)) {
    for (auto& r : rows) {
      auto id = row_id(r);
      if (!id) return MAPI_E_INVALID_PARAMETER;
      auto it = std::find_if(recipients_.begin(), recipients_.end(), [&](const PropList& have) { return row_id(have) == id; });
      if (it == recipients_.end()) return MAPI_E_NOT_FOUND;
      if (flags & MODRECIP_REMOVE) recipients_.erase(it);
      else *it = std::move(r);
    }
    return S_OK;
  }
  // Without MODRECIP_ADD the new rows replace the old list, so flags of 0 with an empty list clear
  // the recipients.
  if (!(flags & MODRECIP_ADD)) recipients_.clear();
  for (auto& r : rows) {
    PutProp(r, Prop::Long(PR_ROWID, next_row_id_++));
    recipients_.push_back(std::move(r));
  }
  return S_OK;
}

// Turns the bytes of a stream back into a property of the message. The stream made by OpenProperty
// calls it through its callback, so it takes the lock itself. Both text types end up in `text`,
// and other data stays as bytes.
HRESULT Message::StreamCommitted(ULONG tag, std::span<const BYTE> data) {
  Prop p;
  p.tag = CHANGE_PROP_TYPE(tag, StoredType(PROP_TYPE(tag)));
  switch (PROP_TYPE(tag)) {
    case PT_UNICODE: {
      // Text must consist of whole UTF-16 units, low byte first, so an odd length is refused.
      // Bytes 41 00 00 00 give 'A' and a null; trailing nulls are removed, which leaves 'A'.
      if (data.size() % 2) return MAPI_E_INVALID_PARAMETER;
      for (size_t i = 0; i + 1 < data.size(); i += 2) p.text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
      while (!p.text.empty() && p.text.back() == 0) p.text.pop_back();
      break;
    }
    case PT_STRING8: {
      std::string_view t(reinterpret_cast<const char*>(data.data()), data.size());
      while (!t.empty() && t.back() == 0) t.remove_suffix(1);
      p.text = WideText(t);
      break;
    }
    default:
      p.bin.assign(data.begin(), data.end());
      break;
  }
  std::lock_guard lock(mutex_);
  if (submitted_) return MAPI_E_SUBMITTED;
  PutProp(record_.props, std::move(p));
  return S_OK;
}

// Opens a text or binary property as a stream over a copy of its bytes. Writing to the stream
// changes the message when StreamCommitted runs, and the provider sees the change at SaveChanges.
HRESULT Message::OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, IUnknown** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (!iid || !(*iid == IID_IStream)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  ULONG type = PROP_TYPE(tag);
  if (type != PT_UNICODE && type != PT_STRING8 && type != PT_BINARY) return MAPI_E_NO_SUPPORT;
  // Computed properties are refused for reading as well as writing, because the stream works on
  // record_.props and not on the derived list.
  if (IsComputed(PROP_ID(tag))) return MAPI_E_COMPUTED;
  bool write = (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
  if (write && !writable_) return MAPI_E_NO_ACCESS;
  Bytes initial;
  {
    // The lock covers just the copying of the value and is released before the stream is made.
    std::lock_guard lock(mutex_);
    const Prop* have = FindProp(record_.props, PROP_ID(tag));
    // MAPI_CREATE starts with an empty stream even when the property has a value; without the flag
    // a missing property is an error.
    if (have && !(flags & MAPI_CREATE)) {
      if (type == PT_BINARY) {
        // Binary and text are not converted into each other: a property held as the other kind
        // counts as not found. The two text types are converted.
        if (PROP_TYPE(have->tag) != PT_BINARY) return MAPI_E_NOT_FOUND;
        initial = have->bin;
      } else if (PROP_TYPE(have->tag) == PT_UNICODE) {
        if (type == PT_UNICODE) {
          for (char16_t c : have->text) {
            // Low byte first, as StreamCommitted reads it back: U+20AC becomes AC 20.
            initial.push_back(static_cast<BYTE>(c));
            initial.push_back(static_cast<BYTE>(c >> 8));
          }
        } else {
          std::string n = NarrowText(have->text);
          initial.assign(n.begin(), n.end());
        }
      } else {
        return MAPI_E_NOT_FOUND;
      }
    } else if (!have && !(flags & MAPI_CREATE)) {
      return MAPI_E_NOT_FOUND;
    }
  }
  // The callback below captures a bare `this`. The reference handed to the stream keeps the
  // message alive for it, even after the caller has released the message.
  auto self = MapiPtr<IUnknown>::Share(static_cast<IMessage*>(this));
  auto stream = MakeObject<PropertyStream>(std::move(self), std::move(initial), write,
                                           [this, tag](std::span<const BYTE> data) { return StreamCommitted(tag, data); });
  *out = static_cast<IStream*>(stream.detach());
  return S_OK;
}

// Turns the recipient rows into SMTP addresses with their types. The caller holds the mutex. The
// first recipient that cannot be resolved fails the submission, and since this runs before the
// transport is used, nothing has been sent to the others.
HRESULT Message::Envelope(std::vector<std::pair<ULONG, MailAddress>>* out) {
  // The store's provider may be the address book too. If it is not, `book` is null and a recipient
  // without an SMTP address fails with MAPI_E_NO_SUPPORT.
  auto* book = dynamic_cast<AddressBookProvider*>(ctx_->provider.get());
  for (const auto& r : recipients_) {
    // ModifyRecipients gave each row a type, and each SMTP row a text address, so neither is
    // tested for null in this loop.
    ULONG type = static_cast<ULONG>(FindProp(r, PROP_ID(PR_RECIPIENT_TYPE))->num) & ~MAPI_P1;
    MailAddress a;
    if (const Prop* n = TextOf(r, PR_DISPLAY_NAME_W)) a.display_name = n->text;
    const Prop* addrtype = TextOf(r, PR_ADDRTYPE_W);
    const Prop* address = TextOf(r, PR_EMAIL_ADDRESS_W);
    if (addrtype && EqualsIgnoreCase(addrtype->text, u"SMTP")) {
      a.address = Utf8Of(address->text);
    } else {
      std::u16string dn;
      const Prop* eid = FindProp(r, PROP_ID(PR_ENTRYID));
      if (eid && PROP_TYPE(eid->tag) == PT_BINARY) {
        if (auto id = ParseAddressEntryId(eid->bin)) dn = id->legacy_dn;
      }
      // The DN in the entry id comes first; the address text is used when there is no entry id or
      // it gives no DN.
      if (dn.empty() && address) dn = address->text;
      AddressEntry entry;
      HRESULT hr = book ? book->FindAddressEntry(dn, &entry) : MAPI_E_NO_SUPPORT;
      if (FAILED(hr) || entry.smtp_address.empty()) {
        vex::CommonLog(2, u"MAPIMessage::SubmitMessage - recipient '%s' has no SMTP address in the address list.",
                       dn.c_str());
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
      }
      // ModifyRecipients could check just the addresses given as SMTP, so one that comes from the
      // address list is checked here before it gets into a header or the envelope. A display name
      // given by the caller is kept over the one in the list.
      a.address = Utf8Of(entry.smtp_address);
      if (a.display_name.empty()) a.display_name = entry.display_name;
      if (!IsValidSmtpAddress(a.address)) return MAPI_E_INVALID_PARAMETER;
    }
    out->emplace_back(type, std::move(a));
  }
  return S_OK;
}

// Files the sent message in the folder named by PR_SENTMAIL_ENTRYID. SubmitMessage calls it after
// sending, with the mutex held, so an error from here can no longer stop the message and is
// reported as partial completion.
HRESULT Message::CopyToSentItems(const InternetMessageParts& parts,
                                 const std::vector<std::pair<ULONG, MailAddress>>& rcpts) {
  const Prop* sent = FindProp(record_.props, PROP_ID(PR_SENTMAIL_ENTRYID));
  if (!sent || PROP_TYPE(sent->tag) != PT_BINARY) return S_OK;  // no copy asked for
  auto id = ParseObjectEntryId(sent->bin);
  // The copy is saved through this store, so the entry id must name a folder of it.
  if (!id || id->kind != EntryKind::kFolder || id->store != ctx_->store.guid) return MAPI_E_INVALID_ENTRYID;
  // Just the folder and the properties are filled in, as for a message from CreateMessage, so the
  // copy is saved as a new message and does not take over the original's counter.
  MessageRecord copy;
  copy.folder = id->counter;
  copy.props = record_.props;
  if (!FindProp(copy.props, PROP_ID(PR_MESSAGE_CLASS_W))) PutProp(copy.props, Prop::Text(PR_MESSAGE_CLASS_W, u"IPM.Note"));
  Prop t;
  t.tag = PR_CLIENT_SUBMIT_TIME;
  t.num = FileTimeNow(ctx_->provider->clock());
  PutProp(copy.props, t);
  // `t` still holds the time set above, so submission and delivery get the same value.
  t.tag = PR_MESSAGE_DELIVERY_TIME;
  PutProp(copy.props, t);
  PutProp(copy.props, Prop::Long(PR_MESSAGE_FLAGS, 0x1 /* MSGFLAG_READ */));
  PutProp(copy.props, Prop::Text(PR_DISPLAY_TO_W, JoinNames(rcpts, MAPI_TO)));
  PutProp(copy.props, Prop::Text(PR_DISPLAY_CC_W, JoinNames(rcpts, MAPI_CC)));
  // The sender's copy records the Bcc recipients, which the message built for sending is not
  // given.
  PutProp(copy.props, Prop::Text(PR_DISPLAY_BCC_W, JoinNames(rcpts, MAPI_BCC)));
  PutProp(copy.props, Prop::Text(PR_SENDER_NAME_W, parts.from.display_name));
  PutProp(copy.props, Prop::Text(PR_SENDER_EMAIL_ADDRESS_W, WideText(parts.from.address)));
  PutProp(copy.props, Prop::Text(PR_INTERNET_MESSAGE_ID_W, WideText(parts.message_id)));
  if (HRESULT hr = ctx_->provider->SaveMessage(ctx_->store, &copy); FAILED(hr)) return hr;
  if (record_.counter) {  // a saved message moves to Sent Items
    // The original is deleted after the copy has been saved, so a failed save leaves it in its
    // folder. `found` is not read: an original that is already gone does not make the submission
    // fail.
    bool found = false;
    std::uint64_t original = record_.counter;
    return ctx_->provider->DeleteMessages(ctx_->store, record_.folder, {&original, 1}, &found);
  }
  return S_OK;
}

// Resolves the recipients, builds the message, sends it, marks it submitted and files the copy, in
// that order. The mutex is held throughout, so two threads cannot both send the message and the
// record cannot change between sending and filing; other calls that lock this message wait for the
// transport meanwhile. A failure before or during sending leaves submitted_ false, so the caller
// can try again.
HRESULT Message::SubmitMessage(ULONG) {
  if (!writable_) return MAPI_E_NO_ACCESS;
  std::lock_guard lock(mutex_);
  if (submitted_) return MAPI_E_SUBMITTED;
  if (recipients_.empty()) {
    vex::CommonLog(3, u"MAPIMessage::SubmitMessage - the message has no recipients.");
    return MAPI_E_NO_RECIPIENTS;
  }
  std::vector<std::pair<ULONG, MailAddress>> rcpts;
  if (HRESULT hr = Envelope(&rcpts); FAILED(hr)) return hr;
  InternetMessageParts parts;
  parts.from.display_name = ctx_->store.display_name;
  parts.from.address = Utf8Of(ctx_->store.smtp_address);
  if (!IsValidSmtpAddress(parts.from.address)) {
    std::u16string dn = ctx_->store.legacy_dn;
    vex::CommonLog(2, u"MAPIMessage::SubmitMessage - mailbox '%s' has no usable SMTP address to send from.", dn.c_str());
    return MAPI_E_CALL_FAILED;
  }
  OutgoingMessage out;
  out.sender = parts.from.address;
  // A Bcc recipient goes into the envelope but into neither header list, so the message text does
  // not reveal it.
  for (const auto& [type, a] : rcpts) {
    if (type == MAPI_TO) parts.to.push_back(a);
    if (type == MAPI_CC) parts.cc.push_back(a);
    // An address listed twice, say in To and in Cc, stays in both headers but gets one envelope
    // entry. The comparison is exact, so a difference in letter case counts as another address.
    if (std::find(out.recipients.begin(), out.recipients.end(), a.address) == out.recipients.end())
      out.recipients.push_back(a.address);
  }
  if (const Prop* s = TextOf(record_.props, PR_SUBJECT_W)) parts.subject = s->text;
  if (const Prop* b = TextOf(record_.props, PR_BODY_W)) parts.body = b->text;
  parts.date = static_cast<std::time_t>(ctx_->provider->clock().UnixSeconds());
  parts.message_id = NewMessageId(parts.from.address);
  out.content = BuildInternetMessage(parts);
  std::shared_ptr<MailTransport> transport;
  HRESULT hr = ctx_->provider->GetTransport(&transport);
  if (SUCCEEDED(hr)) hr = transport->Send(out);
  if (FAILED(hr)) {
    vex::CommonLog(2, u"MAPIMessage::SubmitMessage - the message was not sent, result=0x%08x.",
                   static_cast<unsigned>(hr));
    return hr;
  }
  // Set before the copy is attempted: if filing fails, a repeated call must not send the message a
  // second time.
  submitted_ = true;
  if (HRESULT copy = CopyToSentItems(parts, rcpts); FAILED(copy)) {
    vex::CommonLog(2, u"MAPIMessage::SubmitMessage - the message was sent but not kept in Sent Items, result=0x%08x.",
                   static_cast<unsigned>(copy));
    // This is a warning and not a failure code, since the message has gone out.
    return MAPI_W_PARTIAL_COMPLETION;
  }
  return S_OK;
}

// A folder known by its counter alone. Its record is fetched from the provider at each request, so
// changes made through other objects show up, and with no state that changes after construction it
// needs no mutex.
class Folder final : public PropObject<IMAPIFolder> {
 public:
  Folder(std::shared_ptr<const StoreContext> ctx, std::uint64_t counter, bool writable)
      : PropObject(std::move(ctx)), counter_(counter), writable_(writable) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IMAPIProp || iid == IID_IMAPIContainer || iid == IID_IMAPIFolder) {
      AddRef();
      *out = static_cast<IMAPIFolder*>(this);
      return S_OK;
    }
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  HRESULT AllProps(PropList* all) override {
    FolderRecord f;
    if (HRESULT hr = ctx_->provider->GetFolder(ctx_->store, counter_, &f); FAILED(hr)) {
      // This object stands for a folder that existed when it was made, so not finding it now means
      // that it has been deleted.
      return hr == MAPI_E_NOT_FOUND ? MAPI_E_OBJECT_DELETED : hr;
    }
    *all = FolderProps(*ctx_, f);
    return S_OK;
  }
  HRESULT SetProps(ULONG count, LPSPropValue props, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    if (!props && count) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    std::vector<SPropProblem> bad;
    // Accepted properties are collected and written in one UpdateFolder call. The problem list is
    // made after that call, so a failed update returns its error and no list.
    PropList set;
    for (ULONG i = 0; i < count; ++i) {
      Prop p;
      HRESULT hr = IsComputed(PROP_ID(props[i].ulPropTag)) ? MAPI_E_COMPUTED : FromSPropValue(props[i], &p);
      if (SUCCEEDED(hr) && PROP_TYPE(p.tag) == PT_ERROR) hr = MAPI_E_INVALID_TYPE;
      if (FAILED(hr)) {
        bad.push_back({i, props[i].ulPropTag, hr});
        continue;
      }
      set.push_back(std::move(p));
    }
    if (HRESULT hr = ctx_->provider->UpdateFolder(ctx_->store, counter_, set, {}); FAILED(hr)) return hr;
    return MakeProblems(bad, problems);
  }
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    std::vector<ULONG> ids;
    for (ULONG i = 0; i < tags->cValues; ++i) ids.push_back(PROP_ID(tags->aulPropTag[i]));
    return ctx_->provider->UpdateFolder(ctx_->store, counter_, {}, ids);
  }
  // SetProps and DeleteProps write to the provider at once, so there is nothing left to save.
  HRESULT SaveChanges(ULONG) override { return writable_ ? S_OK : MAPI_E_NO_ACCESS; }

  HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    std::vector<PropList> rows;
    // Direct children have depth 1. The flag adds the levels below them, each one deeper.
    HRESULT hr = AddLevel(counter_, 1, (flags & 0x1u) != 0 /* CONVENIENT_DEPTH */, &rows);
    if (FAILED(hr)) return hr;
    bool unicode = (flags & MAPI_UNICODE) != 0;
    std::vector<ULONG> columns = {PR_ENTRYID, unicode ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A, PR_DEPTH,
                                  PR_SUBFOLDERS, PR_CONTENT_COUNT, PR_OBJECT_TYPE};
    *table = MakeObject<Table>(std::move(rows), std::move(columns), unicode).detach();
    return S_OK;
  }
  HRESULT GetContentsTable(ULONG flags, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    std::vector<MessageRecord> messages;
    HRESULT hr = ctx_->provider->GetMessages(ctx_->store, counter_, (flags & MAPI_ASSOCIATED) != 0, &messages);
    if (FAILED(hr)) return hr;
    std::vector<PropList> rows;
    rows.reserve(messages.size());
    for (const auto& m : messages) {
      PropList row = MessageProps(*ctx_, m);
      // A row differs from the opened message in its ids: PR_ENTRYID is replaced by the short-term
      // form and the long-term one moves to a property of its own. Both parse to the same message.
      PutProp(row, Prop::Binary(PR_ENTRYID, ctx_->MessageEntryId(m.counter, true)));
      PutProp(row, Prop::Binary(PR_LONGTERM_ENTRYID_FROM_TABLE, ctx_->MessageEntryId(m.counter)));
      PutProp(row, Prop::Binary(PR_INSTANCE_KEY, InstanceKey(m.counter)));
      rows.push_back(std::move(row));
    }
    bool unicode = (flags & MAPI_UNICODE) != 0;
    std::vector<ULONG> columns = {PR_ENTRYID, unicode ? PR_MESSAGE_CLASS_W : PR_MESSAGE_CLASS_A, PR_OBJECT_TYPE};
    *table = MakeObject<Table>(std::move(rows), std::move(columns), unicode).detach();
    return S_OK;
  }
  HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, ULONG* object_type,
                    IUnknown** out) override {
    if (cb == 0 || !entry_id) {  // no id: this folder
      if (!out) return MAPI_E_INVALID_PARAMETER;
      // The caller gets this same object with one more reference, so it keeps the access it was
      // opened with; `iid` and `flags` play no part.
      auto self = MapiPtr<IMAPIFolder>::Share(this);
      if (object_type) *object_type = MAPI_FOLDER;
      *out = self.detach();
      return S_OK;
    }
    return OpenObject(ctx_, cb, entry_id, iid, flags, object_type, out);
  }
  HRESULT CreateMessage(LPCIID iid, ULONG flags, IMessage** message) override {
    if (!message) return MAPI_E_INVALID_PARAMETER;
    *message = nullptr;
    if (iid && !(*iid == IID_IMessage || *iid == IID_IUnknown || *iid == IID_IMAPIProp))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    if (!writable_) return MAPI_E_NO_ACCESS;
    // Nothing is stored yet: the record just notes the folder and whether the message is
    // associated, and the provider first sees it at SaveChanges. A message dropped before that
    // leaves no trace.
    MessageRecord r;
    r.folder = counter_;
    r.associated = (flags & MAPI_ASSOCIATED) != 0;
    *message = MakeObject<Message>(ctx_, std::move(r), true).detach();
    return S_OK;
  }
  HRESULT DeleteMessages(LPENTRYLIST messages, ULONG_PTR, void*, ULONG) override {
    if (!messages || (messages->cValues && !messages->lpbin)) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    std::vector<std::uint64_t> counters;
    bool all = true;
    for (ULONG i = 0; i < messages->cValues; ++i) {
      auto id = ParseObjectEntryId({messages->lpbin[i].lpb, messages->lpbin[i].cb});
      // An id that is unreadable, names a folder or belongs to another store is passed over. The
      // remaining messages are still deleted, and the result becomes MAPI_W_PARTIAL_COMPLETION.
      if (!id || id->kind != EntryKind::kMessage || id->store != ctx_->store.guid) {
        all = false;
        continue;
      }
      counters.push_back(id->counter);
    }
    bool found = true;
    if (HRESULT hr = ctx_->provider->DeleteMessages(ctx_->store, counter_, counters, &found); FAILED(hr)) return hr;
    return all && found ? S_OK : MAPI_W_PARTIAL_COMPLETION;
  }
  HRESULT CreateFolder(ULONG folder_type, const void* name, const void* comment, LPCIID iid, ULONG flags,
                       IMAPIFolder** folder) override {
    if (!folder || !name) return MAPI_E_INVALID_PARAMETER;
    *folder = nullptr;
    if (folder_type != FOLDER_GENERIC) return MAPI_E_NO_SUPPORT;
    if (iid && !(*iid == IID_IMAPIFolder || *iid == IID_IUnknown || *iid == IID_IMAPIContainer))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    if (!writable_) return MAPI_E_NO_ACCESS;
    bool unicode = (flags & MAPI_UNICODE) != 0;
    // MAPI_UNICODE decides how the untyped pointer is read, for the name and the comment alike, so
    // both must have the width that the flag states.
    std::u16string n = unicode ? std::u16string(static_cast<const char16_t*>(name))
                               : WideText(static_cast<const char*>(name));
    FolderRecord created;
    HRESULT hr = ctx_->provider->CreateFolder(ctx_->store, counter_, n, u"", (flags & OPEN_IF_EXISTS) != 0, &created);
    if (FAILED(hr)) return hr;
    if (comment) {
      std::u16string c = unicode ? std::u16string(static_cast<const char16_t*>(comment))
                                 : WideText(static_cast<const char*>(comment));
      // An empty comment is not written, so when OPEN_IF_EXISTS returns an existing folder, the
      // comment it has is kept.
      if (!c.empty()) ctx_->provider->UpdateFolder(ctx_->store, created.counter, {Prop::Text(PR_COMMENT_W, c)}, {});
    }
    *folder = MakeObject<Folder>(ctx_, created.counter, true).detach();
    return S_OK;
  }
  HRESULT DeleteFolder(ULONG cb, LPENTRYID entry_id, ULONG_PTR, void*, ULONG flags) override {
    if (!writable_) return MAPI_E_NO_ACCESS;
    auto id = ParseObjectEntryId(AsSpan(cb, entry_id));
    if (!id || id->kind != EntryKind::kFolder || id->store != ctx_->store.guid) return MAPI_E_INVALID_ENTRYID;
    FolderRecord f;
    if (HRESULT hr = ctx_->provider->GetFolder(ctx_->store, id->counter, &f); FAILED(hr)) return hr;
    // Limits deletion to direct children. The provider is given just the counter, so without this
    // check any folder of the store could be deleted through any other.
    if (f.parent != counter_) return MAPI_E_NOT_FOUND;
    // Both flags are needed to ask for a deletion with contents; DEL_FOLDERS or DEL_MESSAGES alone
    // passes false, as no flag does.
    return ctx_->provider->DeleteFolder(ctx_->store, id->counter, (flags & (DEL_FOLDERS | DEL_MESSAGES)) ==
                                                                      (DEL_FOLDERS | DEL_MESSAGES));
  }

 private:
  // Adds the children of `parent` depth first, each folder directly before its own subfolders. For
  // A with a child A1, followed by B, the rows are A at depth 1, A1 at depth 2 and B at depth 1.
  // An error at a deeper level ends the whole walk.
  HRESULT AddLevel(std::uint64_t parent, LONG depth, bool all_levels, std::vector<PropList>* rows) {
    std::vector<FolderRecord> children;
    if (HRESULT hr = ctx_->provider->GetSubfolders(ctx_->store, parent, &children); FAILED(hr)) {
      return hr == MAPI_E_NOT_FOUND ? MAPI_E_OBJECT_DELETED : hr;
    }
    for (const auto& c : children) {
      PropList row = FolderProps(*ctx_, c);
      PutProp(row, Prop::Binary(PR_ENTRYID, ctx_->FolderEntryId(c.counter, true)));
      PutProp(row, Prop::Binary(PR_LONGTERM_ENTRYID_FROM_TABLE, ctx_->FolderEntryId(c.counter)));
      PutProp(row, Prop::Binary(PR_INSTANCE_KEY, InstanceKey(c.counter)));
      PutProp(row, Prop::Long(PR_DEPTH, depth));
      rows->push_back(std::move(row));
      // A folder without subfolders is not descended into, which saves a provider call for each
      // leaf.
      if (all_levels && c.has_subfolders) {
        if (HRESULT hr = AddLevel(c.counter, depth + 1, true, rows); FAILED(hr)) return hr;
      }
    }
    return S_OK;
  }

  std::uint64_t counter_;
  bool writable_;
};

// Opens a folder or message of this store for the store and folder objects. The order of the
// checks decides which error a caller sees: id, store, access, interface and then existence.
// Output other than the nulled *out is written after they have passed.
HRESULT OpenObject(const std::shared_ptr<const StoreContext>& ctx, ULONG cb, LPENTRYID entry_id, LPCIID iid,
                   ULONG flags, ULONG* object_type, IUnknown** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  auto id = ParseObjectEntryId(AsSpan(cb, entry_id));
  if (!id) return MAPI_E_INVALID_ENTRYID;
  if (id->store != ctx->store.guid) return MAPI_E_UNKNOWN_ENTRYID;
  bool modify = (flags & MAPI_MODIFY) != 0;
  // On a writable store, an entry opened with neither flag is still read-only. On a read-only
  // store, MAPI_BEST_ACCESS gives a read-only entry without complaint, while MAPI_MODIFY is
  // refused below.
  bool writable = ctx->writable && (modify || (flags & MAPI_BEST_ACCESS));
  if (modify && !ctx->writable) return MAPI_E_NO_ACCESS;
  if (id->kind == EntryKind::kFolder) {
    if (iid && !(*iid == IID_IMAPIFolder || *iid == IID_IMAPIContainer || *iid == IID_IMAPIProp ||
                 *iid == IID_IUnknown))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    // Looked up to make sure that the folder exists; Folder itself fetches the record again when
    // it needs it.
    FolderRecord f;
    if (HRESULT hr = ctx->provider->GetFolder(ctx->store, id->counter, &f); FAILED(hr)) return hr;
    if (object_type) *object_type = MAPI_FOLDER;
    *out = static_cast<IMAPIFolder*>(MakeObject<Folder>(ctx, id->counter, writable).detach());
    return S_OK;
  }
  if (iid && !(*iid == IID_IMessage || *iid == IID_IMAPIProp || *iid == IID_IUnknown))
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  MessageRecord m;
  if (HRESULT hr = ctx->provider->GetMessage(ctx->store, id->counter, &m); FAILED(hr)) return hr;
  if (object_type) *object_type = MAPI_MESSAGE;
  *out = static_cast<IMessage*>(MakeObject<Message>(ctx, std::move(m), writable).detach());
  return S_OK;
}

// The management interface of a store, made by MsgStore::QueryInterface. It holds the shared
// context and not the MsgStore, so it goes on working after the store object has been released.
class ManageStore final : public RefCounted<IExchangeManageStore> {
 public:
  explicit ManageStore(std::shared_ptr<const StoreContext> ctx) : ctx_(std::move(ctx)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IExchangeManageStore) {
      AddRef();
      *out = static_cast<IExchangeManageStore*>(this);
      return S_OK;
    }
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  HRESULT CreateStoreEntryID(const char* store_dn, const char* mailbox_dn, ULONG flags, ULONG* cb,
                             LPENTRYID* entry_id) override {
    if (!cb || !entry_id) return MAPI_E_INVALID_PARAMETER;
    *cb = 0;
    *entry_id = nullptr;
    bool is_public = (flags & OPENSTORE_PUBLIC) != 0;
    // A mailbox store must be named by its DN. For the public store the DN is not needed, and one
    // that is given is left out of the id.
    if (!is_public && (!mailbox_dn || !*mailbox_dn)) return MAPI_E_INVALID_PARAMETER;
    Bytes id = MakeStoreEntryId({is_public, store_dn ? store_dn : "", is_public ? "" : mailbox_dn});
    void* mem = nullptr;
    HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(id.size()), &mem);
    if (FAILED(hr)) return hr;
    // The bytes move into a MAPI buffer, which the caller owns and frees. No check is made that
    // such a store exists.
    std::memcpy(mem, id.data(), id.size());
    *cb = static_cast<ULONG>(id.size());
    *entry_id = static_cast<LPENTRYID>(mem);
    return S_OK;
  }
  // The rights of an address-book entry on a folder of this store: the entry's own
  // permission, else the folder's "Default" permission; a mailbox's owner has every right
  // on its folders.
  HRESULT GetRights(ULONG cb_user, LPENTRYID user, ULONG cb_object, LPENTRYID object, ULONG* rights) override {
    if (!rights) return MAPI_E_INVALID_PARAMETER;
    *rights = 0;
    auto member = ParseAddressEntryId(AsSpan(cb_user, user));
    auto folder = ParseObjectEntryId(AsSpan(cb_object, object));
    if (!member || !folder || folder->kind != EntryKind::kFolder) return MAPI_E_INVALID_ENTRYID;
    if (folder->store != ctx_->store.guid) return MAPI_E_NOT_FOUND;
    if (!ctx_->store.is_public && EqualsIgnoreCase(member->legacy_dn, ctx_->store.legacy_dn)) {
      // The record is not used, but fetching it makes an unknown folder an error even for the
      // owner, instead of granting rights on it.
      FolderRecord f;
      if (HRESULT hr = ctx_->provider->GetFolder(ctx_->store, folder->counter, &f); FAILED(hr)) return hr;
      *rights = rightsAll | frightsContact | frightsVisible;
      return S_OK;
    }
    return ctx_->provider->GetFolderRights(ctx_->store, folder->counter, member->legacy_dn, rights);
  }

 private:
  std::shared_ptr<const StoreContext> ctx_;
};

// The store object. Its properties are derived from the shared context, so AllProps needs no
// provider call, SetProps and DeleteProps are refused even on a store opened for writing, and
// SaveChanges has nothing to do.
class MsgStore final : public PropObject<IMsgStore> {
 public:
  explicit MsgStore(std::shared_ptr<const StoreContext> ctx) : PropObject(std::move(ctx)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IMAPIProp || iid == IID_IMsgStore) {
      AddRef();
      *out = static_cast<IMsgStore*>(this);
      return S_OK;
    }
    if (iid == IID_IExchangeManageStore) {
      *out = static_cast<IExchangeManageStore*>(MakeObject<ManageStore>(ctx_).detach());
      return S_OK;
    }
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  HRESULT AllProps(PropList* all) override {
    const StoreContext& c = *ctx_;
    all->clear();
    Bytes eid = c.StoreEntryId();
    PutProp(*all, Prop::Binary(PR_ENTRYID, eid));
    PutProp(*all, Prop::Binary(PR_STORE_ENTRYID, eid));
    PutProp(*all, Prop::Binary(PR_RECORD_KEY, Bytes(c.store.guid.begin(), c.store.guid.end())));
    PutProp(*all, Prop::Binary(PR_STORE_RECORD_KEY, Bytes(c.store.guid.begin(), c.store.guid.end())));
    PutProp(*all, Prop::Binary(PR_MDB_PROVIDER, {EmbeddedProviderUid().ab, 16}));
    PutProp(*all, Prop::Long(PR_OBJECT_TYPE, MAPI_STORE));
    PutProp(*all, Prop::Long(PR_STORE_SUPPORT_MASK, 0x00040000 /* STORE_UNICODE_OK */ | 0x1 /* ENTRYID_UNIQUE */));
    if (c.store.is_public) {
      PutProp(*all, Prop::Text(PR_DISPLAY_NAME_W, u"Public Folders"));
      // In the public store one folder answers for both properties, so both carry the same entry
      // id.
      if (auto f = c.Role(FolderRole::kIpmSubtree)) {
        PutProp(*all, Prop::Binary(PR_IPM_PUBLIC_FOLDERS_ENTRYID, c.FolderEntryId(f)));
        PutProp(*all, Prop::Binary(PR_IPM_SUBTREE_ENTRYID, c.FolderEntryId(f)));
      }
      return S_OK;
    }
    PutProp(*all, Prop::Text(PR_DISPLAY_NAME_W, u"Mailbox - " + c.store.display_name));
    PutProp(*all, Prop::Text(PR_MAILBOX_OWNER_NAME_W, c.store.display_name));
    // Collects a bit for each special folder that exists. In the loop, the bit and the entry id
    // are set together, so a bit from it means that its property is there.
    ULONG mask = 0;
    const std::tuple<ULONG, FolderRole, ULONG> kSpecial[] = {
        {PR_IPM_SUBTREE_ENTRYID, FolderRole::kIpmSubtree, FOLDER_IPM_SUBTREE_VALID},
        {PR_IPM_OUTBOX_ENTRYID, FolderRole::kOutbox, FOLDER_IPM_OUTBOX_VALID},
        {PR_IPM_WASTEBASKET_ENTRYID, FolderRole::kDeletedItems, FOLDER_IPM_WASTEBASKET_VALID},
        {PR_IPM_SENTMAIL_ENTRYID, FolderRole::kSentItems, FOLDER_IPM_SENTMAIL_VALID},
        {PR_VIEWS_ENTRYID, FolderRole::kViews, FOLDER_VIEWS_VALID},
        {PR_COMMON_VIEWS_ENTRYID, FolderRole::kCommonViews, FOLDER_COMMON_VIEWS_VALID},
        {PR_FINDER_ENTRYID, FolderRole::kFinder, FOLDER_FINDER_VALID}};
    for (auto [tag, role, bit] : kSpecial) {
      if (auto f = c.Role(role)) {
        PutProp(*all, Prop::Binary(tag, c.FolderEntryId(f)));
        mask |= bit;
      }
    }
    // The Inbox gets its bit but no entry id in this list; clients find it through
    // GetReceiveFolder.
    if (c.Role(FolderRole::kInbox)) mask |= FOLDER_IPM_INBOX_VALID;
    PutProp(*all, Prop::Long(PR_VALID_FOLDER_MASK, mask));
    return S_OK;
  }
  HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    return MAPI_E_NO_ACCESS;
  }
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    return MAPI_E_NO_ACCESS;
  }
  HRESULT SaveChanges(ULONG) override { return S_OK; }

  HRESULT OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, ULONG* object_type,
                    IUnknown** out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (cb == 0 || !entry_id) {
      // No id means the root folder. Going through OpenObject applies the same interface and
      // access checks as for an explicit id. The bytes need a named variable because the call
      // works on a pointer into them.
      Bytes root = ctx_->FolderEntryId(ctx_->store.root);
      return OpenObject(ctx_, static_cast<ULONG>(root.size()), reinterpret_cast<LPENTRYID>(root.data()), iid, flags,
                        object_type, out);
    }
    return OpenObject(ctx_, cb, entry_id, iid, flags, object_type, out);
  }
  HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG, ULONG* result) override {
    if (!result) return MAPI_E_INVALID_PARAMETER;
    *result = SameEntry(AsSpan(cb1, id1), AsSpan(cb2, id2)) ? 1 : 0;
    return S_OK;
  }
  // Finds the folder where messages of a class arrive, and on request the class that matched. A
  // null class is looked up as an empty one. The outputs are nulled first and filled in at the
  // very end, so a failure hands out no buffer.
  HRESULT GetReceiveFolder(const void* message_class, ULONG flags, ULONG* cb, LPENTRYID* entry_id,
                           void** explicit_class) override {
    if (!cb || !entry_id) return MAPI_E_INVALID_PARAMETER;
    *cb = 0;
    *entry_id = nullptr;
    if (explicit_class) *explicit_class = nullptr;
    bool unicode = (flags & MAPI_UNICODE) != 0;
    std::u16string cls;
    if (message_class) {
      cls = unicode ? std::u16string(static_cast<const char16_t*>(message_class))
                    : WideText(static_cast<const char*>(message_class));
    }
    std::uint64_t folder = 0;
    std::u16string matched;
    if (HRESULT hr = ctx_->provider->GetReceiveFolder(ctx_->store, cls, &folder, &matched); FAILED(hr)) return hr;
    Bytes id = ctx_->FolderEntryId(folder);
    void* mem = nullptr;
    HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(id.size()), &mem);
    if (FAILED(hr)) return hr;
    std::memcpy(mem, id.data(), id.size());
    if (explicit_class) {
      // The class text is a separate allocation, not chained to the entry id, so the caller frees
      // the two independently. If it fails, the entry id buffer has to be freed here because the
      // caller has not seen it yet.
      void* text = nullptr;
      if (unicode) {
        hr = MAPIAllocateBuffer(static_cast<ULONG>((matched.size() + 1) * 2), &text);
        if (SUCCEEDED(hr)) std::memcpy(text, matched.c_str(), (matched.size() + 1) * 2);
      } else {
        std::string n = NarrowText(matched);
        hr = MAPIAllocateBuffer(static_cast<ULONG>(n.size() + 1), &text);
        if (SUCCEEDED(hr)) std::memcpy(text, n.c_str(), n.size() + 1);
      }
      if (FAILED(hr)) {
        MAPIFreeBuffer(mem);
        return hr;
      }
      *explicit_class = text;
    }
    *cb = static_cast<ULONG>(id.size());
    *entry_id = static_cast<LPENTRYID>(mem);
    return S_OK;
  }
};

}  // namespace

HRESULT OpenStoreObject(std::shared_ptr<StoreProvider> provider, const StoreRecord& record, bool writable,
                        IMsgStore** store) {
  if (!store) return MAPI_E_INVALID_PARAMETER;
  *store = nullptr;
  // The context is filled in while it is still private to this function and is then handed on as
  // const. Its readers need no lock for that reason, so later code must not change it.
  auto ctx = std::make_shared<StoreContext>();
  ctx->provider = std::move(provider);
  ctx->store = record;
  ctx->writable = writable;
  // Made from the same fields as the row in the session's store table, so both name the store by
  // the same id.
  ctx->store_entry_id = MakeStoreEntryId({record.is_public, NarrowText(record.server_dn), NarrowText(record.legacy_dn)});
  // Roles are read once, so a folder that gains a role later is not seen until the store is opened
  // again. If this fails, no store object is made.
  if (HRESULT hr = ctx->provider->GetRoles(record, &ctx->roles); FAILED(hr)) return hr;
  *store = MakeObject<MsgStore>(std::shared_ptr<const StoreContext>(std::move(ctx))).detach();
  return S_OK;
}

}  // namespace mapi
