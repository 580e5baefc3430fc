/*
 * Builds the property list a folder or message answers with, working on a copy of the record's
 * stored props so that the record itself stays unchanged. Values from the record's other fields
 * and from the StoreContext go in after that copy. IsComputedProperty is the counterpart for
 * writers: a property newly computed here needs an entry there too, unless callers may set it, as
 * with PR_DISPLAY_NAME_W.
 */
#include "platform/mapi/store_props.h"

#include <utility>

namespace mapi {
namespace {

void PutTimes(PropList& all, std::int64_t created, std::int64_t modified) {
  Prop t;
  t.tag = PR_CREATION_TIME;
  t.num = created;
  PutProp(all, t);
  t.tag = PR_LAST_MODIFICATION_TIME;
  t.num = modified;
  PutProp(all, t);
}

}  // namespace

// Takes a property id, not a full tag. The table holds tags, and PROP_ID strips their type, so
// PR_ENTRYID (0x0FFF0102) is matched by 0x0FFF whatever type the caller had in mind. Passing the
// whole tag would match nothing.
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

PropList FolderProps(const StoreContext& ctx, const FolderRecord& f) {
  PropList all = f.props;
  Bytes eid = ctx.FolderEntryId(f.counter);
  PutProp(all, Prop::Text(PR_DISPLAY_NAME_W, f.display_name));
  // An empty class is left out, so a reader finds the property missing instead of finding an empty
  // string.
  if (!f.container_class.empty()) PutProp(all, Prop::Text(PR_CONTAINER_CLASS_W, f.container_class));
  PutProp(all, Prop::Bool(PR_ATTR_HIDDEN, f.hidden));
  PutProp(all, Prop::Binary(PR_ENTRYID, eid));
  PutProp(all, Prop::Binary(PR_RECORD_KEY, eid));
  PutProp(all, Prop::Long(PR_OBJECT_TYPE, MAPI_FOLDER));
  PutProp(all, Prop::Long(PR_FOLDER_TYPE, f.role == FolderRole::kRoot ? FOLDER_ROOT : FOLDER_GENERIC));
  PutProp(all, Prop::Binary(PR_SOURCE_KEY, MakeSourceKey(ctx.store.guid, f.counter)));
  // The root has parent 0, and keys built from 0 would name a folder that does not exist.
  if (f.parent) {
    PutProp(all, Prop::Binary(PR_PARENT_SOURCE_KEY, MakeSourceKey(ctx.store.guid, f.parent)));
    PutProp(all, Prop::Binary(PR_PARENT_ENTRYID, ctx.FolderEntryId(f.parent)));
  }
  PutProp(all, Prop::Binary(PR_STORE_ENTRYID, ctx.StoreEntryId()));
  PutProp(all, Prop::Binary(PR_STORE_RECORD_KEY, StoreRecordKey(ctx.store.guid)));
  PutProp(all, Prop::Long(PR_CONTENT_COUNT, f.content_count));
  PutProp(all, Prop::Long(PR_CONTENT_UNREAD, 0));
  PutProp(all, Prop::Long(PR_ASSOC_CONTENT_COUNT, f.assoc_content_count));
  PutProp(all, Prop::Bool(PR_SUBFOLDERS, f.has_subfolders));
  PutTimes(all, f.created, f.modified);
  // The store root and the Inbox point at the special folders of a mailbox.
  if (!ctx.store.is_public && (f.role == FolderRole::kRoot || f.role == FolderRole::kInbox)) {
    const std::pair<ULONG, FolderRole> kSpecial[] = {
        {PR_IPM_APPOINTMENT_ENTRYID, FolderRole::kCalendar}, {PR_IPM_CONTACT_ENTRYID, FolderRole::kContacts},
        {PR_IPM_JOURNAL_ENTRYID, FolderRole::kJournal},      {PR_IPM_NOTE_ENTRYID, FolderRole::kNotes},
        {PR_IPM_TASK_ENTRYID, FolderRole::kTasks},           {PR_IPM_DRAFTS_ENTRYID, FolderRole::kDrafts}};
    for (auto [tag, role] : kSpecial) {
      // A role without a folder has counter 0; its property is then left out.
      if (auto c = ctx.Role(role)) PutProp(all, Prop::Binary(tag, ctx.FolderEntryId(c)));
    }
    Prop ren;
    ren.tag = PR_ADDITIONAL_REN_ENTRYIDS;
    // Clients read this value by position, so the order of the roles is fixed and a missing folder
    // still takes its slot as an empty binary. Without a kSyncIssues folder, slot 1 is empty and
    // kJunkEmail stays at slot 4.
    for (FolderRole role : {FolderRole::kConflicts, FolderRole::kSyncIssues, FolderRole::kLocalFailures,
                            FolderRole::kServerFailures, FolderRole::kJunkEmail}) {
      auto c = ctx.Role(role);
      ren.mv_bin.push_back(c ? ctx.FolderEntryId(c) : Bytes());
    }
    PutProp(all, std::move(ren));
  }
  return all;
}

PropList MessageProps(const StoreContext& ctx, const MessageRecord& m) {
  PropList all = m.props;
  ULONG flags = m.associated ? 0x40u : 0u;  // MSGFLAG_ASSOCIATED
  // Stored flag bits are kept and the associated bit is added: stored 0x1 on an associated message
  // gives 0x41.
  if (const Prop* p = FindProp(all, PROP_ID(PR_MESSAGE_FLAGS))) flags |= static_cast<ULONG>(p->num);
  PutProp(all, Prop::Long(PR_MESSAGE_FLAGS, flags));
  PutProp(all, Prop::Long(PR_OBJECT_TYPE, MAPI_MESSAGE));
  PutProp(all, Prop::Binary(PR_PARENT_ENTRYID, ctx.FolderEntryId(m.folder)));
  PutProp(all, Prop::Binary(PR_PARENT_SOURCE_KEY, MakeSourceKey(ctx.store.guid, m.folder)));
  PutProp(all, Prop::Binary(PR_STORE_ENTRYID, ctx.StoreEntryId()));
  PutProp(all, Prop::Binary(PR_STORE_RECORD_KEY, StoreRecordKey(ctx.store.guid)));
  // Entry id and keys are derived from the counter, which the provider assigns at the first save.
  // Built from 0 they would be the same for all unsaved messages.
  if (m.counter) {
    Bytes eid = ctx.MessageEntryId(m.counter);
    PutProp(all, Prop::Binary(PR_ENTRYID, eid));
    PutProp(all, Prop::Binary(PR_RECORD_KEY, eid));
    PutProp(all, Prop::Binary(PR_SOURCE_KEY, MakeSourceKey(ctx.store.guid, m.counter)));
    PutTimes(all, m.created, m.modified);
  }
  return all;
}

}  // namespace mapi
