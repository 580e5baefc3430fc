// The walk of FolderMgr: the named properties of the synch messages, the special folders
// of the store, and the mail folder tree from the top of the visible folder tree.
#include "exchange/folder_mgr.h"

#include <utility>

#include "common/ascii.h"
#include "exchange/mapi_text.h"
#include "exchange/prop_values.h"
#include "exchange/synch_property_names.h"
#include "logging/log_call.h"

namespace exchange {
namespace {

using namespace mapi;

// Only a batch size, not a limit on folders: WalkFolders keeps asking until a batch comes back
// empty.
constexpr LONG kRowsPerQuery = 1024;
// At most this many values of PR_ADDITIONAL_REN_ENTRYIDS are special folders to leave
// out (Conflicts, Sync Issues, Local Failures, Server Failures); the fifth is Junk E-mail.
constexpr ULONG kExcludedAdditionalFolders = 4;
constexpr char16_t kMailFolderClass[] = u"IPF.Note";

// The special folders of the store root that are no mail folders of the user.
constexpr ULONG kRootSpecialFolders[] = {PR_IPM_APPOINTMENT_ENTRYID, PR_IPM_CONTACT_ENTRYID, PR_IPM_JOURNAL_ENTRYID,
                                         PR_IPM_NOTE_ENTRYID,        PR_IPM_TASK_ENTRYID,    PR_IPM_DRAFTS_ENTRYID,
                                         PR_ADDITIONAL_REN_ENTRYIDS};

// The columns of the hierarchy table, in this order.
enum Column : ULONG { kEntryId, kDisplayName, kDepth, kSubfolders, kSourceKey, kContainerClass, kColumnCount };

}  // namespace

FolderMgr::FolderMgr(std::u16string display_name, vex::Clock& clock)
    : display_name_(std::move(display_name)), clock_(clock) {}

FolderMgr::~FolderMgr() = default;

// The store's own name wins. Without it, a display name "Sales" gives "Mailbox - Sales", and no
// name at all gives "Mailbox".
std::u16string FolderMgr::RootFolderName(std::u16string_view store_name, std::u16string_view display_name) {
  if (!store_name.empty()) return std::u16string(store_name);
  if (display_name.empty()) return u"Mailbox";
  return u"Mailbox - " + std::u16string(display_name);
}

// Clears the previous result, then resolves the named properties, finds the special folders and
// walks from the top folder, in that order because each step uses what the earlier ones stored.
// The returned node belongs to this object and is gone with the next call; null means there is no
// tree.
FolderNode* FolderMgr::initFolders(IMsgStore* store) {
  store_ = store;
  first_level_ = true;
  tree_.reset();
  sent_items_source_key_.clear();
  if (store_ == nullptr) return nullptr;
  if (!ResolveNamedProps()) return nullptr;
  // The result is not needed here: a missing special folder is tolerated, and only the lack of a
  // top folder ends the run.
  FindSpecialFolders();

  if (top_of_tree_id_.empty()) return nullptr;
  ULONG type = 0;
  MapiPtr<IMAPIFolder> top;
  const HRESULT hr = store_->OpenEntry(static_cast<ULONG>(top_of_tree_id_.size()), EntryIdOf(top_of_tree_id_), nullptr,
                                       MAPI_BEST_ACCESS, &type, top.put_unknown());
  if (FAILED(hr) || !top) return nullptr;
  // The null receiver is replaced inside, because first_level_ is still set. A walk that fails
  // midway leaves a partial tree, which is thrown away.
  if (!WalkFolders(top.get(), nullptr)) {
    tree_.reset();
    return nullptr;
  }
  return tree_.get();
}

// Maps three string names in the public-strings set to property tags. The resolved mark is raised
// only after all three pass; after a failure named_tags_ may be partly filled, so the mark is what
// counts.
bool FolderMgr::ResolveNamedProps() {
  constexpr const char16_t* kFunction = u"FolderMgr::ResolveNamedProps";
  named_props_resolved_ = false;
  named_tags_ = {};
  MapiPtr<IMAPIFolder> root;
  // Modify access is asked for because MAPI_CREATE below may register names the store does not
  // know yet.
  HRESULT hr = OpenStoreRoot(MAPI_MODIFY, &root);
  if (FAILED(hr) || !root) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in OpenEntry, result=0x%08x.", kFunction, Hex(hr));
    return false;
  }
  // The names are handed over as wide text exactly as the suite's other components do.
  std::u16string names[] = {PairedAsciiName(kSynchStateName), PairedAsciiName(kSynchEntryIdName),
                            PairedAsciiName(kSelectTimeName)};
  // The id structures point at this copy and into names, so both must stay alive and unchanged
  // until GetIDsFromNames returns.
  GUID set = PS_PUBLIC_STRINGS;
  MAPINAMEID ids[3];
  LPMAPINAMEID pointers[3];
  for (std::size_t i = 0; i < 3; ++i) {
    ids[i].lpguid = &set;
    ids[i].ulKind = MNID_STRING;
    ids[i].Kind.lpwstrName = names[i].data();
    pointers[i] = &ids[i];
  }
  MapiBuffer<SPropTagArray> tags;
  hr = root->GetIDsFromNames(3, pointers, MAPI_CREATE, tags.put());
  if (FAILED(hr) || !tags || tags->cValues != 3) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in GetIDsFromNames, result=0x%08x.", kFunction,
                     Hex(hr));
    return false;
  }
  // Same order as names: the type at position i belongs to the name at position i.
  constexpr ULONG kTypes[] = {PT_BINARY, PT_BINARY, PT_SYSTIME};
  for (std::size_t i = 0; i < 3; ++i) {
    const ULONG id = PROP_ID(tags->aulPropTag[i]);
    // The call can succeed although single names failed, and those carry an error type. Named
    // properties start at 0x8000, so a lower id cannot be one.
    if (PROP_TYPE(tags->aulPropTag[i]) == PT_ERROR || id < 0x8000) {
      vex::LogMessageW(vex::kLogLevelError, u"%s - Error in GetIDsFromNames, result=0x%08x.", kFunction,
                       Hex(MAPI_E_NOT_FOUND));
      return false;
    }
    // The returned tag supplies only the id and the type is put in here: id 0x8005 with PT_BINARY
    // (0x0102) gives 0x80050102.
    named_tags_[i] = PROP_TAG(kTypes[i], id);
  }
  named_props_resolved_ = true;
  return true;
}

// Each lookup is made even if an earlier one failed, so the lists hold whatever could be found;
// false says that at least one lookup failed.
bool FolderMgr::FindSpecialFolders() {
  bool complete = true;
  top_of_tree_id_.clear();
  deleted_items_id_.clear();
  inbox_id_.clear();
  sent_items_id_.clear();
  skip_list_.clear();
  no_descend_ = {};
  PropValues store_ids;
  if (SUCCEEDED(GetPropsOf(store_, {PR_IPM_SUBTREE_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID, PR_IPM_SENTMAIL_ENTRYID}, 0,
                           &store_ids))) {
    top_of_tree_id_ = BinaryOf(store_ids.Find(0, PR_IPM_SUBTREE_ENTRYID));
    deleted_items_id_ = BinaryOf(store_ids.Find(1, PR_IPM_WASTEBASKET_ENTRYID));
    sent_items_id_ = BinaryOf(store_ids.Find(2, PR_IPM_SENTMAIL_ENTRYID));
  } else {
    complete = false;
  }

  ULONG size = 0;
  MapiBuffer<ENTRYID> inbox;
  // An empty message class asks for the default receive folder, which is the Inbox.
  if (SUCCEEDED(store_->GetReceiveFolder("", 0, &size, inbox.put(), nullptr)) && inbox) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(inbox.get());
    inbox_id_.assign(bytes, bytes + size);
  } else {
    complete = false;
  }

  PropValues outbox;
  // Folders on skip_list_ are left out of the tree together with everything below them.
  if (SUCCEEDED(GetPropsOf(store_, {PR_IPM_OUTBOX_ENTRYID}, 0, &outbox))) {
    if (Bytes id = BinaryOf(outbox.Find(0, PR_IPM_OUTBOX_ENTRYID)); !id.empty()) skip_list_.push_back(std::move(id));
  } else {
    complete = false;
  }

  MapiPtr<IMAPIFolder> root;
  PropValues special;
  if (SUCCEEDED(OpenStoreRoot(0, &root)) && root &&
      SUCCEEDED(GetPropsOf(root.get(), kRootSpecialFolders, 0, &special))) {
    // Stops before the last tag, which holds several values and is handled below: of the seven
    // tags, positions 0 to 5 are read here.
    for (ULONG i = 0; i + 1 < std::size(kRootSpecialFolders); ++i) {
      if (Bytes id = BinaryOf(special.Find(i, kRootSpecialFolders[i])); !id.empty()) skip_list_.push_back(std::move(id));
    }
    const ULONG last = std::size(kRootSpecialFolders) - 1;
    if (const SPropValue* more = special.Find(last, PR_ADDITIONAL_REN_ENTRYIDS)) {
      const SBinaryArray& values = more->Value.MVbin;
      // An empty value still uses up one of the four places, so the fifth is never reached: if the
      // second of five is empty, three folders are added.
      for (ULONG i = 0; i < values.cValues && i < kExcludedAdditionalFolders; ++i) {
        if (values.lpbin[i].cb == 0 || values.lpbin[i].lpb == nullptr) continue;
        skip_list_.emplace_back(values.lpbin[i].lpb, values.lpbin[i].lpb + values.lpbin[i].cb);
      }
    }
  } else {
    complete = false;
  }

  PropValues pair;
  // Unlike skipped folders, these two do appear in the tree; WalkFolders just does not go into
  // their subfolders.
  if (SUCCEEDED(GetPropsOf(store_, {PR_IPM_WASTEBASKET_ENTRYID, PR_IPM_SENTMAIL_ENTRYID}, 0, &pair))) {
    no_descend_[0] = BinaryOf(pair.Find(0, PR_IPM_WASTEBASKET_ENTRYID));
    no_descend_[1] = BinaryOf(pair.Find(1, PR_IPM_SENTMAIL_ENTRYID));
  } else {
    complete = false;
  }
  return complete;
}

// An entry id of length zero stands for the root folder of the store, which lies above the top of
// the visible tree.
mapi::HRESULT FolderMgr::OpenStoreRoot(ULONG flags, MapiPtr<IMAPIFolder>* folder) const {
  ULONG type = 0;
  return store_->OpenEntry(0, nullptr, &IID_IMAPIFolder, flags, &type, folder->put_unknown());
}

// Two different byte strings can name the same folder, so the store compares them. An empty id
// matches nothing, which keeps special folders that were not found from matching a row; a failed
// comparison counts as different.
bool FolderMgr::SameEntry(const Bytes& a, std::span<const std::uint8_t> b) const {
  if (a.empty() || b.empty()) return false;
  ULONG same = 0;
  const HRESULT hr =
      store_->CompareEntryIDs(static_cast<ULONG>(a.size()), EntryIdOf(a), static_cast<ULONG>(b.size()), EntryIdOf(b), 0, &same);
  return SUCCEEDED(hr) && same != 0;
}

bool FolderMgr::IsSkipped(std::span<const std::uint8_t> entry_id) const {
  for (const Bytes& skipped : skip_list_) {
    if (SameEntry(skipped, entry_id)) return true;
  }
  return false;
}

// The root node stands for the store, so it takes the store's entry id, not that of the top
// folder. A name that cannot be read is replaced by a fallback, but a failed id lookup fails the
// walk. Clearing first_level_ keeps the recursive calls from making a second root.
bool FolderMgr::CreateRootNode() {
  PropValues name;
  std::u16string store_name;
  if (SUCCEEDED(GetPropsOf(store_, {PR_DISPLAY_NAME_W}, 0, &name))) {
    if (const SPropValue* value = name.Find(0, PR_DISPLAY_NAME_W); value && value->Value.lpszW) {
      store_name = value->Value.lpszW;
    }
  }
  PropValues id;
  if (FAILED(GetPropsOf(store_, {PR_ENTRYID}, 0, &id))) return false;
  auto root = std::make_unique<FolderNode>();
  root->name = RootFolderName(store_name, display_name_);
  root->entry_id = BinaryOf(id.Find(0, PR_ENTRYID));
  tree_ = std::move(root);
  first_level_ = false;
  return true;
}

// Runs once, before the first row is read, and any failure ends the walk. store_root_ is opened
// before LoadSynchList is called and stays open as a member.
bool FolderMgr::FindExcludedFolders() {
  PropValues store_ids;
  if (FAILED(GetPropsOf(store_, {PR_IPM_WASTEBASKET_ENTRYID, PR_IPM_OUTBOX_ENTRYID}, 0, &store_ids))) return false;
  if (FAILED(OpenStoreRoot(MAPI_MODIFY, &store_root_)) || !store_root_) return false;
  PropValues special;
  if (FAILED(GetPropsOf(store_root_.get(), kRootSpecialFolders, 0, &special))) return false;
  return LoadSynchList();
}

// Adds the direct subfolders of folder to receiver and calls itself for each one it may enter.
// False from any depth is passed straight up and ends the whole walk.
bool FolderMgr::WalkFolders(IMAPIFolder* folder, FolderNode* receiver) {
  if (first_level_) {
    if (!CreateRootNode() || !FindExcludedFolders()) return false;
    receiver = tree_.get();
  }

  MapiPtr<IMAPITable> table;
  if (FAILED(folder->GetHierarchyTable(0, table.put())) || !table) return false;
  if (FAILED(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) return false;
  SizedSPropTagArray<kColumnCount> columns;
  columns.aulPropTag[kEntryId] = PR_ENTRYID;
  columns.aulPropTag[kDisplayName] = PR_DISPLAY_NAME_W;
  columns.aulPropTag[kDepth] = PR_DEPTH;
  columns.aulPropTag[kSubfolders] = PR_SUBFOLDERS;
  columns.aulPropTag[kSourceKey] = PR_SOURCE_KEY;
  columns.aulPropTag[kContainerClass] = PR_CONTAINER_CLASS_W;
  if (FAILED(table->SetColumns(columns.get(), TBL_BATCH))) return false;
  // Limits the table to depth 1, the direct subfolders. Deeper ones come from the recursion, so a
  // table row for them would put them in the tree twice.
  SPropValue depth_one{};
  depth_one.ulPropTag = PR_DEPTH;
  depth_one.Value.l = 1;
  SRestriction direct{};
  direct.rt = RES_PROPERTY;
  direct.res.resProperty.relop = RELOP_EQ;
  direct.res.resProperty.ulPropTag = PR_DEPTH;
  direct.res.resProperty.lpProp = &depth_one;
  // TBL_BATCH lets the table put off the work, so an error in the columns or the restriction may
  // show up only in QueryRows.
  if (FAILED(table->Restrict(&direct, TBL_BATCH))) return false;

  for (;;) {
    RowSetPtr rows;
    if (FAILED(table->QueryRows(kRowsPerQuery, 0, rows.put()))) return false;
    if (rows.get() == nullptr || rows->cRows == 0) return true;
    for (ULONG r = 0; r < rows->cRows; ++r) {
      const SRow& row = rows->aRow[r];
      if (row.cValues != kColumnCount || row.lpProps == nullptr) return false;
      const SPropValue* props = row.lpProps;
      // The first four columns are required: an error tag in one fails the walk, which is why
      // their values can be read unchecked below. Source key and container class may be missing.
      for (ULONG c = kEntryId; c <= kSubfolders; ++c) {
        if (props[c].ulPropTag != columns.aulPropTag[c]) return false;
      }
      // A folder without a container class counts as a mail folder. One with a class must match it
      // in full, apart from case: "ipf.note" stays, while "IPF.Contact" is dropped with its
      // subtree.
      if (props[kContainerClass].ulPropTag == PR_CONTAINER_CLASS_W &&
          (props[kContainerClass].Value.lpszW == nullptr ||
           !vex::EqualsIgnoreAsciiCase(std::u16string_view(props[kContainerClass].Value.lpszW), kMailFolderClass))) {
        continue;
      }
      // Points into the row set, so the node takes its own copy; rows outlives the recursive call
      // made for this row.
      const std::span<const std::uint8_t> entry_id = BinarySpan(props[kEntryId]);
      if (IsSkipped(entry_id)) continue;

      auto node = std::make_unique<FolderNode>();
      if (props[kDisplayName].Value.lpszW != nullptr) node->name = props[kDisplayName].Value.lpszW;
      node->entry_id.assign(entry_id.begin(), entry_id.end());
      const bool is_sent_items = SameEntry(sent_items_id_, entry_id);
      if (props[kSourceKey].ulPropTag == PR_SOURCE_KEY) {
        node->source_key.Assign(BinarySpan(props[kSourceKey]));
        // Sent Items follows its own switch. Other folders are marked when their source key is in
        // synch_keys_, and the Inbox also when all_folders_ is set. Without a source key the mark
        // keeps its initial value.
        if (is_sent_items) {
          node->redirected = sent_items_;
        } else {
          Bytes key(node->source_key.Bytes().begin(), node->source_key.Bytes().end());
          node->redirected = synch_keys_.count(key) != 0 || (all_folders_ && SameEntry(inbox_id_, entry_id));
        }
      }
      if (is_sent_items) {
        const auto key = node->source_key.Bytes();
        sent_items_source_key_.assign(key.begin(), key.end());
      }
      // The child is held by pointer, so this reference stays valid while the list of children
      // grows. Adding it before the checks below keeps folders that are not entered in the tree.
      FolderNode& added = *receiver->children.emplace_back(std::move(node));

      if (props[kSubfolders].Value.b == 0 || SameEntry(no_descend_[0], entry_id) ||
          SameEntry(no_descend_[1], entry_id)) {
        continue;
      }
      ULONG type = 0;
      MapiPtr<IMAPIFolder> subfolder;
      // The opened folder lands in `subfolder` only at the end of the statement.
      const HRESULT opened = folder->OpenEntry(static_cast<ULONG>(entry_id.size()), EntryIdOf(entry_id), nullptr,
                                               MAPI_MODIFY, &type, subfolder.put_unknown());
      // A subfolder that cannot be opened fails the whole walk instead of being left out, so a
      // returned tree has no silent gaps of this kind.
      if (FAILED(opened) || !subfolder) return false;
      // This level's folder, table and rows stay open during the call, so a tree five levels deep
      // holds five sets at once.
      if (!WalkFolders(subfolder.get(), &added)) return false;
    }
  }
}

}  // namespace exchange
