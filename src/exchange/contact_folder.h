// ContactFolderMSS: one node of a contact folder tree — a folder of a mailbox or of the
// public folder tree, with the subfolders that hold contact folders ("IPF.Contact") or
// lead to them.
//
// A tree is built from an open top folder: BuildChildren opens each subfolder, reads its
// properties and its own subfolders, prunes what holds no contact folder and releases the
// folder again, so a folder is open only while its subfolders are read and the finished
// tree holds copied values only. NumberTree gives every node an id "<depth>-<sequence>"
// in pre-order; FlattenTree hands the nodes out as MailFolder entries (children before
// their parent; SortFoldersBySequence restores document order).
//
// A tree belongs to one request and is used by one thread. Destroying a node destroys
// its children first and releases its folder if that has not happened yet.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mailstore/mail_folder.h"
#include "platform/mapi/mapi.h"

namespace exchange {

// The container class of a contact folder, compared exactly.
inline constexpr char16_t kContactFolderClass[] = u"IPF.Contact";

class ContactFolderMSS {
 public:
  // Takes a reference of its own to `container` and reads its entry id, display name,
  // container class and content count (values that come back as errors stay empty or 0).
  explicit ContactFolderMSS(mapi::IMAPIContainer* container);
  ContactFolderMSS(const ContactFolderMSS&) = delete;
  ContactFolderMSS& operator=(const ContactFolderMSS&) = delete;
  ~ContactFolderMSS();

  // The entry id of a folder left out of the tree together with everything below it;
  // children inherit it. The bytes are not copied: the caller keeps them alive for the
  // life of the tree.
  void SetExcluded(std::span<const mapi::BYTE> excluded) { excluded_ = excluded; }

  // Adds a child for every direct subfolder, in hierarchy-table order. A hierarchy that
  // cannot be read leaves the node without (further) children.
  void BuildChildren();
  // Opens the subfolder `entry_id` through this node's folder and adds it with its own
  // pruned subtree; nothing when it cannot be opened.
  void AddChild(std::span<const mapi::BYTE> entry_id);
  // Drops every descendant that is neither a contact folder nor on the way to one, and
  // the excluded folder with its subtree. True when this node is to be kept.
  bool PruneToContacts();
  // Numbers the subtree in pre-order: this node gets "<depth>-<counter>", the counter goes
  // up by one, and each child is numbered at depth + 1 with this node as parent.
  void NumberTree(std::uint32_t depth, std::uint32_t& counter, std::u16string_view parent_id);
  // Appends one folder per node, each node's children before the node.
  void FlattenTree(mailstore::MailFolderList& folders) const;

  const std::u16string& display_name() const { return display_name_; }
  const std::u16string& container_class() const { return container_class_; }
  std::span<const mapi::BYTE> entry_id() const { return entry_id_; }
  std::int32_t content_count() const { return content_count_; }
  const std::u16string& id() const { return id_; }
  const std::u16string& parent_id() const { return parent_id_; }
  const std::vector<std::unique_ptr<ContactFolderMSS>>& children() const { return children_; }
  bool released() const { return released_; }

 private:
  void ReleaseContainer();

  std::vector<std::unique_ptr<ContactFolderMSS>> children_;
  std::u16string display_name_;
  std::u16string container_class_;
  std::vector<mapi::BYTE> entry_id_;
  std::span<const mapi::BYTE> excluded_;
  std::int32_t content_count_ = 0;
  mapi::MapiPtr<mapi::IMAPIContainer> container_;
  bool released_ = false;
  std::u16string id_;
  std::u16string parent_id_;
};

// The whole sequence the folder lists use: the children of `root`, pruned to contact
// folders, numbered from "1-1" at the root, flattened into `folders`.
void ListContactFolderTree(ContactFolderMSS& root, mailstore::MailFolderList& folders);

// Puts a list made by ListContactFolderTree in document order and appends it to `xml` as
// a "mailstoreFolderTree" document in redirection mode. Always true.
bool WriteContactFolderTree(mailstore::MailFolderList& folders, std::u16string& xml);

}  // namespace exchange
