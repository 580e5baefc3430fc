/*
 * Reads the folder tree below a MAPI container, reduces it to contact folders and the ancestors
 * leading to them, and turns it into a flat folder list and XML. Each node copies its properties
 * when constructed, so its container can be released as soon as its subtree has been read. The
 * order is build, prune, number, flatten: numbering before pruning would spend ids on dropped
 * folders, and flattening copies the ids that numbering assigns.
 */
#include "exchange/contact_folder.h"

#include <algorithm>
#include <utility>

#include "mailstore/folder_sort.h"
#include "mailstore/folder_xml_writer.h"

namespace exchange {
namespace {

using namespace mapi;

// Size of one batch, not a limit on the number of subfolders.
constexpr LONG kRowsPerQuery = 1024;

bool SameBytes(std::span<const BYTE> a, std::span<const BYTE> b) { return std::ranges::equal(a, b); }

}  // namespace

ContactFolderMSS::ContactFolderMSS(IMAPIContainer* container) : container_(MapiPtr<IMAPIContainer>::Share(container)) {
  if (!container_) return;
  SizedSPropTagArray<4> tags;
  tags.aulPropTag[0] = PR_ENTRYID;
  tags.aulPropTag[1] = PR_DISPLAY_NAME_W;
  tags.aulPropTag[2] = PR_CONTAINER_CLASS_W;
  tags.aulPropTag[3] = PR_CONTENT_COUNT;
  ULONG count = 0;
  MapiBuffer<SPropValue> values;
  if (FAILED(container_->GetProps(tags.get(), MAPI_UNICODE, &count, values.put())) || !values) return;
  for (ULONG i = 0; i < count && i < 4; ++i) {
    const SPropValue& value = values.get()[i];
    // GetProps answers in the order of the tags and returns an unavailable property with an error
    // type in its tag. Such an entry fails this comparison, and the field keeps its initial value.
    if (value.ulPropTag != tags.aulPropTag[i]) continue;
    switch (i) {
      case 0:
        // The bytes are copied because the property buffer is freed when the constructor ends.
        entry_id_.assign(value.Value.bin.lpb, value.Value.bin.lpb + value.Value.bin.cb);
        break;
      case 1:
        if (value.Value.lpszW != nullptr) display_name_ = value.Value.lpszW;
        break;
      case 2:
        if (value.Value.lpszW != nullptr) container_class_ = value.Value.lpszW;
        break;
      default:
        content_count_ = value.Value.l;
        break;
    }
  }
}

ContactFolderMSS::~ContactFolderMSS() {
  // Children go first, so their containers are released before the parent through which they were
  // opened.
  children_.clear();
  ReleaseContainer();
}

// Once released, the node keeps its copied properties, but BuildChildren and AddChild return at
// once.
void ContactFolderMSS::ReleaseContainer() {
  if (released_) return;
  container_.reset();
  released_ = true;
}

// An error ends the listing quietly and keeps the children added so far.
void ContactFolderMSS::BuildChildren() {
  if (!container_) return;
  MapiPtr<IMAPITable> table;
  if (FAILED(container_->GetHierarchyTable(MAPI_UNICODE, table.put())) || !table) return;
  if (FAILED(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) return;
  SizedSPropTagArray<1> columns;
  columns.aulPropTag[0] = PR_LONGTERM_ENTRYID_FROM_TABLE;
  if (FAILED(table->SetColumns(columns.get(), TBL_BATCH))) return;
  // QueryRows moves the cursor on and may return fewer rows than asked, so only an empty batch
  // means the end. With 2500 subfolders the batches could be 1024, 1024, 452 and then 0.
  for (;;) {
    RowSetPtr rows;
    if (FAILED(table->QueryRows(kRowsPerQuery, 0, rows.put())) || rows.get() == nullptr || rows->cRows == 0) return;
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SRow& row = rows->aRow[i];
      // A row without its identifier names no subfolder (an empty one would name this folder).
      if (row.cValues == 0 || row.lpProps[0].ulPropTag != PR_LONGTERM_ENTRYID_FROM_TABLE) continue;
      const SBinary& id = row.lpProps[0].Value.bin;
      AddChild(std::span<const BYTE>(id.lpb, id.cb));
    }
  }
}

// Reads the whole subtree of the new child before returning and then releases its container, so
// only containers on the path down to the current folder stay open. A folder that cannot be opened
// is left out together with its subfolders.
void ContactFolderMSS::AddChild(std::span<const BYTE> entry_id) {
  if (!container_ || entry_id.empty()) return;
  ULONG type = 0;
  MapiPtr<IMAPIContainer> opened;
  const HRESULT hr = container_->OpenEntry(static_cast<ULONG>(entry_id.size()),
                                           reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entry_id.data())), nullptr,
                                           MAPI_BEST_ACCESS, &type, opened.put_unknown());
  if (FAILED(hr) || !opened) return;
  auto child = std::make_unique<ContactFolderMSS>(opened.get());
  ContactFolderMSS& added = *children_.emplace_back(std::move(child));
  // Must be set before BuildChildren, since grandchildren take the value from this node and are
  // pruned during the recursion.
  added.excluded_ = excluded_;
  added.BuildChildren();
  opened.reset();
  // The return value is not needed here: this call trims below the child, and the parent's own
  // pass later removes the child itself if required.
  added.PruneToContacts();
  added.ReleaseContainer();
}

// Works from the leaves up and returns whether this folder stays. A mail folder holding a contact
// folder is kept as its ancestor, while the excluded folder goes with everything below it. A
// second pass over a pruned tree changes nothing.
bool ContactFolderMSS::PruneToContacts() {
  if (SameBytes(entry_id_, excluded_)) return false;
  bool kept_child = false;
  std::erase_if(children_, [&kept_child](const std::unique_ptr<ContactFolderMSS>& child) {
    if (!child->PruneToContacts()) return true;
    kept_child = true;
    return false;
  });
  return container_class_ == kContactFolderClass || kept_child;
}

// Parents are numbered before their children with one shared counter: the root takes 1, its first
// child 2, that child's child 3 and the root's second child 4. The node's own id must be set
// before the recursion, which passes it on as the parent id.
void ContactFolderMSS::NumberTree(std::uint32_t depth, std::uint32_t& counter, std::u16string_view parent_id) {
  parent_id_ = parent_id;
  id_ = mailstore::MakeFolderId(depth, counter);
  ++counter;
  for (const auto& child : children_) child->NumberTree(depth + 1, counter, id_);
}

// Adds children before their parent, so a root with children A and B yields A, B, root.
void ContactFolderMSS::FlattenTree(mailstore::MailFolderList& folders) const {
  for (const auto& child : children_) child->FlattenTree(folders);
  auto folder = std::make_shared<mailstore::MailFolder>();
  folder->id = id_;
  folder->parent_id = parent_id_;
  folder->name = display_name_;
  folder->key = std::make_unique<mailstore::DataBlock>(std::span<const std::uint8_t>(entry_id_));
  folder->content_count = content_count_;
  folder->folder_class = container_class_;
  folder->redirected = false;
  folders.push_back(std::move(folder));
}

void ListContactFolderTree(ContactFolderMSS& root, mailstore::MailFolderList& folders) {
  root.BuildChildren();
  // The result is ignored, so the root is listed even if it is no contact folder and has none
  // below it.
  root.PruneToContacts();
  std::uint32_t counter = 1;
  root.NumberTree(1, counter, u"");
  root.FlattenTree(folders);
}

bool WriteContactFolderTree(mailstore::MailFolderList& folders, std::u16string& xml) {
  // Reorders the caller's list in place; it is needed because FlattenTree puts parents after their
  // children.
  mailstore::SortFoldersBySequence(folders);
  return mailstore::BuildXmlFrom(folders, xml, mailstore::FolderXmlMode::kRedirection, u"mailstoreFolderTree");
}

}  // namespace exchange
