/*
 * Implements a folder as a thin layer over the store's provider: each call passes the store and
 * the folder's counter on and turns the returned records into properties or table rows. Methods
 * that change something test `writable_` before they reach the provider. Entry ids from callers
 * are parsed and must name an object of the right kind in this same store before their counter is
 * used. The tables are filled in full first and then handed to an in-memory table.
 */
#include "platform/mapi/folder.h"

#include <utility>

#include "platform/mapi/memory_rows.h"
#include "platform/mapi/message.h"
#include "platform/mapi/store_entry.h"
#include "platform/mapi/store_props.h"

namespace mapi {

Folder::Folder(std::shared_ptr<const StoreContext> ctx, std::uint64_t counter, bool writable)
    : PropObject(std::move(ctx)), counter_(counter), writable_(writable) {}

HRESULT Folder::QueryInterface(REFIID iid, void** out) {
  return AnswerInterface<IMAPIFolder>(this, iid, out,
                                      {IID_IUnknown, IID_IMAPIProp, IID_IMAPIContainer, IID_IMAPIFolder});
}

// The folder existed when this object was made, so a record that is no longer found is reported as
// a deleted object, not as a failed search.
HRESULT Folder::AllProps(PropList* all) {
  FolderRecord f;
  if (HRESULT hr = ctx_->provider->GetFolder(ctx_->store, counter_, &f); FAILED(hr)) {
    return hr == MAPI_E_NOT_FOUND ? MAPI_E_OBJECT_DELETED : hr;
  }
  *all = FolderProps(*ctx_, f);
  return S_OK;
}

// Writes to the provider at once instead of waiting for SaveChanges. Values that SettableValues
// puts in `bad` do not stop the others; they are reported through `problems` after the update. If
// the update itself fails, `problems` stays null.
HRESULT Folder::SetProps(ULONG count, LPSPropValue props, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (!props && count) return MAPI_E_INVALID_PARAMETER;
  if (!writable_) return MAPI_E_NO_ACCESS;
  std::vector<SPropProblem> bad;
  PropList set = SettableValues(count, props, &bad);
  if (HRESULT hr = ctx_->provider->UpdateFolder(ctx_->store, counter_, set, {}); FAILED(hr)) return hr;
  return MakeProblems(bad, problems);
}

HRESULT Folder::DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (!tags) return MAPI_E_INVALID_PARAMETER;
  if (!writable_) return MAPI_E_NO_ACCESS;
  std::vector<ULONG> ids;
  // Only the id half of a tag counts, so the type is ignored: 0x3001001E and 0x3001001F both
  // remove property 0x3001.
  for (ULONG i = 0; i < tags->cValues; ++i) ids.push_back(PROP_ID(tags->aulPropTag[i]));
  return ctx_->provider->UpdateFolder(ctx_->store, counter_, {}, ids);
}

// Nothing is pending here, since SetProps and DeleteProps have already written; the call only
// tells whether the folder may be changed.
HRESULT Folder::SaveChanges(ULONG) {
  return writable_ ? S_OK : MAPI_E_NO_ACCESS;
}

HRESULT Folder::GetHierarchyTable(ULONG flags, IMAPITable** table) {
  if (!table) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  std::vector<PropList> rows;
  // Direct subfolders have depth 1; this folder itself gets no row.
  HRESULT hr = AddLevel(counter_, 1, (flags & 0x1u) != 0 /* CONVENIENT_DEPTH */, &rows);
  if (FAILED(hr)) return hr;
  bool unicode = (flags & MAPI_UNICODE) != 0;
  // The starting columns only; the rows hold more properties than these. The width of the name
  // column follows MAPI_UNICODE, as does the table's text.
  std::vector<ULONG> columns = {PR_ENTRYID, unicode ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A, PR_DEPTH,
                                PR_SUBFOLDERS, PR_CONTENT_COUNT, PR_OBJECT_TYPE};
  *table = MakeMemoryTable(std::move(rows), std::move(columns), unicode).detach();
  return S_OK;
}

HRESULT Folder::GetContentsTable(ULONG flags, IMAPITable** table) {
  if (!table) return MAPI_E_INVALID_PARAMETER;
  *table = nullptr;
  std::vector<MessageRecord> messages;
  HRESULT hr = ctx_->provider->GetMessages(ctx_->store, counter_, (flags & MAPI_ASSOCIATED) != 0, &messages);
  if (FAILED(hr)) return hr;
  std::vector<PropList> rows;
  rows.reserve(messages.size());
  for (const auto& m : messages) {
    PropList row = MessageProps(*ctx_, m);
    // PR_ENTRYID gets the short-term id and the long-term one goes into its own property, for
    // callers that keep ids. SameEntry treats the two as equal, as they differ only in the flag
    // bytes.
    PutProp(row, Prop::Binary(PR_ENTRYID, ctx_->MessageEntryId(m.counter, true)));
    PutProp(row, Prop::Binary(PR_LONGTERM_ENTRYID_FROM_TABLE, ctx_->MessageEntryId(m.counter)));
    PutProp(row, Prop::Binary(PR_INSTANCE_KEY, InstanceKey(m.counter)));
    rows.push_back(std::move(row));
  }
  bool unicode = (flags & MAPI_UNICODE) != 0;
  std::vector<ULONG> columns = {PR_ENTRYID, unicode ? PR_MESSAGE_CLASS_W : PR_MESSAGE_CLASS_A, PR_OBJECT_TYPE};
  *table = MakeMemoryTable(std::move(rows), std::move(columns), unicode).detach();
  return S_OK;
}

HRESULT Folder::OpenEntry(ULONG cb, LPENTRYID entry_id, LPCIID iid, ULONG flags, ULONG* object_type,
                          IUnknown** out) {
  // The caller gets a further reference to this object, not a second Folder.
  if (cb == 0 || !entry_id) {  // no id: this folder
    if (!out) return MAPI_E_INVALID_PARAMETER;
    auto self = MapiPtr<IMAPIFolder>::Share(this);
    if (object_type) *object_type = MAPI_FOLDER;
    *out = self.detach();
    return S_OK;
  }
  return OpenStoreEntry(ctx_, cb, entry_id, iid, flags, object_type, out);
}

// The provider is not called here: the new Message starts from a record that holds just its folder
// and whether it is associated.
HRESULT Folder::CreateMessage(LPCIID iid, ULONG flags, IMessage** message) {
  if (!message) return MAPI_E_INVALID_PARAMETER;
  *message = nullptr;
  if (iid && !(*iid == IID_IMessage || *iid == IID_IUnknown || *iid == IID_IMAPIProp))
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  if (!writable_) return MAPI_E_NO_ACCESS;
  MessageRecord r;
  r.folder = counter_;
  r.associated = (flags & MAPI_ASSOCIATED) != 0;
  *message = MakeObject<Message>(ctx_, std::move(r), true).detach();
  return S_OK;
}

// Ids that do not parse, are not messages or belong to another store are skipped, and the rest
// still go to the provider. With three ids of which one names a folder, two counters are passed on
// and the result is MAPI_W_PARTIAL_COMPLETION. That is a warning, so a test with FAILED alone does
// not notice it.
HRESULT Folder::DeleteMessages(LPENTRYLIST messages, ULONG_PTR, void*, ULONG) {
  if (!messages || (messages->cValues && !messages->lpbin)) return MAPI_E_INVALID_PARAMETER;
  if (!writable_) return MAPI_E_NO_ACCESS;
  std::vector<std::uint64_t> counters;
  bool all = true;
  for (ULONG i = 0; i < messages->cValues; ++i) {
    auto id = ParseObjectEntryId({messages->lpbin[i].lpb, messages->lpbin[i].cb});
    if (!id || id->kind != EntryKind::kMessage || id->store != ctx_->store.guid) {
      all = false;
      continue;
    }
    counters.push_back(id->counter);
  }
  // Tells of messages the provider did not find; it gives the same warning as a skipped id.
  bool found = true;
  if (HRESULT hr = ctx_->provider->DeleteMessages(ctx_->store, counter_, counters, &found); FAILED(hr)) return hr;
  return all && found ? S_OK : MAPI_W_PARTIAL_COMPLETION;
}

HRESULT Folder::CreateFolder(ULONG folder_type, const void* name, const void* comment, LPCIID iid, ULONG flags,
                             IMAPIFolder** folder) {
  if (!folder || !name) return MAPI_E_INVALID_PARAMETER;
  *folder = nullptr;
  if (folder_type != FOLDER_GENERIC) return MAPI_E_NO_SUPPORT;
  if (iid && !(*iid == IID_IMAPIFolder || *iid == IID_IUnknown || *iid == IID_IMAPIContainer))
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  if (!writable_) return MAPI_E_NO_ACCESS;
  bool unicode = (flags & MAPI_UNICODE) != 0;
  // MAPI_UNICODE decides how the untyped pointer is read, for the name and the comment alike; a
  // flag that does not match the text would misread memory.
  std::u16string n = unicode ? std::u16string(static_cast<const char16_t*>(name))
                             : WideText(static_cast<const char*>(name));
  FolderRecord created;
  HRESULT hr = ctx_->provider->CreateFolder(ctx_->store, counter_, n, u"", (flags & OPEN_IF_EXISTS) != 0, &created);
  if (FAILED(hr)) return hr;
  if (comment) {
    std::u16string c = unicode ? std::u16string(static_cast<const char16_t*>(comment))
                               : WideText(static_cast<const char*>(comment));
    // The comment needs the counter of the created folder, so it follows as a separate update; an
    // empty one causes no update.
    if (!c.empty()) ctx_->provider->UpdateFolder(ctx_->store, created.counter, {Prop::Text(PR_COMMENT_W, c)}, {});
  }
  *folder = MakeObject<Folder>(ctx_, created.counter, true).detach();
  return S_OK;
}

// Takes short-term and long-term ids alike, as the parser ignores the flag bytes.
HRESULT Folder::DeleteFolder(ULONG cb, LPENTRYID entry_id, ULONG_PTR, void*, ULONG flags) {
  if (!writable_) return MAPI_E_NO_ACCESS;
  auto id = ParseObjectEntryId(AsSpan(cb, entry_id));
  if (!id || id->kind != EntryKind::kFolder || id->store != ctx_->store.guid) return MAPI_E_INVALID_ENTRYID;
  FolderRecord f;
  if (HRESULT hr = ctx_->provider->GetFolder(ctx_->store, id->counter, &f); FAILED(hr)) return hr;
  // Only a direct subfolder may be deleted through this object; a folder deeper in the tree
  // answers as not found.
  if (f.parent != counter_) return MAPI_E_NOT_FOUND;
  // The last argument is true only when both flags are set; DEL_MESSAGES alone passes false.
  return ctx_->provider->DeleteFolder(ctx_->store, id->counter, (flags & (DEL_FOLDERS | DEL_MESSAGES)) ==
                                                                    (DEL_FOLDERS | DEL_MESSAGES));
}

// Adds each folder's row directly before those of its own subtree, so order and PR_DEPTH together
// describe the tree. For A with child A1, and B beside A, the rows are A at 1, A1 at 2, B at 1. An
// error at any level ends the walk and leaves the rows added so far; GetHierarchyTable then drops
// them.
HRESULT Folder::AddLevel(std::uint64_t parent, LONG depth, bool all_levels, std::vector<PropList>* rows) {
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
    // Testing `has_subfolders` spares a provider call for each folder without children.
    if (all_levels && c.has_subfolders) {
      if (HRESULT hr = AddLevel(c.counter, depth + 1, true, rows); FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

}  // namespace mapi
