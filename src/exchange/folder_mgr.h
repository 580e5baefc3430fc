// FolderMgr: the folder manager of one redirection request. It walks the mail folders of
// a user's mailbox into a tree of FolderNode (initFolders), marks which of them are
// redirected to the handheld, and reads and writes the synch messages — one per
// redirected folder, keyed by the folder's source key — in the hidden folder
// "QuilletSynch" inside "QuilletHandheldInfo" below the store's root, creating those two
// folders when they are missing.
//
// The walk keeps to mail folders: a folder of another container class (calendar,
// contacts, tasks ...), the Outbox, Drafts, the special folders of the store root and the
// first four additional special folders (Conflicts, Sync Issues, Local Failures, Server
// Failures) are left out with their subfolders; Junk E-mail stays. The subfolders of
// Deleted Items and Sent Items are not walked.
//
// One manager per request: it does not own the message store it is given (the caller
// keeps it open while the manager lives) and it releases the folders it opened when it
// is destroyed. Used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "exchange/folder_node.h"
#include "mailstore/mail_folder.h"
#include "platform/mapi/mapi.h"

namespace exchange {

inline constexpr char16_t kHandheldInfoFolderName[] = u"QuilletHandheldInfo";
inline constexpr char16_t kSynchFolderName[] = u"QuilletSynch";

class FolderMgr {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // `display_name`: the user's display name (empty when unknown); `clock`: the time the
  // synch messages are stamped with.
  FolderMgr(std::u16string display_name, vex::Clock& clock);
  ~FolderMgr();
  FolderMgr(const FolderMgr&) = delete;
  FolderMgr& operator=(const FolderMgr&) = delete;

  // Whether Sent Items counts as redirected (the walk marks the folder so; the save sets
  // it when the Sent Items folder is among the redirected folders).
  bool sent_items_mark() const { return sent_items_; }
  void set_sent_items_mark(bool redirected) { sent_items_ = redirected; }
  // Redirection is not limited to selected folders: the Inbox counts as redirected.
  void set_all_folders_mark(bool all) { all_folders_ = all; }

  // Walks the mail folders of `store` (not owned) from the top of its visible tree: the
  // root of the tree, owned by the manager, or null when the walk failed.
  FolderNode* initFolders(mapi::IMsgStore* store);
  // False when initFolders could not register the named properties of the synch
  // messages (it then gives no tree, so no synch message is read or written untagged).
  bool named_props_resolved() const { return named_props_resolved_; }
  // The tags of PR_VEX_SYNCH_STATE, PR_VEX_SYNCH_ENTRYID and PR_VEX_SELECT_TIME in this
  // mailbox (0 until resolved).
  const std::array<mapi::ULONG, 3>& named_tags() const { return named_tags_; }

  // Each node of the tree (pre-order) takes the redirected flag of the first folder of
  // `folders` whose key has the node's entry identifier, byte for byte; folders without
  // a key match nothing.
  void ApplyDocumentRedirection(const mailstore::MailFolderList& folders);
  // Makes the synch messages match the redirected nodes: deletes every message of the
  // synch folder whose key is not a redirected folder's (whatever its class), writes one
  // for each redirected folder that has none — except Sent Items, which sets the Sent
  // Items mark instead — and answers the number of redirected folders (the synch
  // messages, plus one for Sent Items). False when the synch folder cannot be read or
  // cleaned; a synch message that cannot be written is left out silently.
  bool SaveRedirectedFolders(std::int32_t& count);

  // The name of the tree's root: the store's display name, or when it is empty
  // "Mailbox - " and the user's display name, or "Mailbox" without one.
  static std::u16string RootFolderName(std::u16string_view store_name, std::u16string_view display_name);

 private:
  bool ResolveNamedProps();
  bool FindSpecialFolders();
  // Reads the mail subfolders of `folder` into `receiver` (on the first level, the root
  // node it makes), and theirs below them.
  bool WalkFolders(mapi::IMAPIFolder* folder, FolderNode* receiver);
  bool CreateRootNode();
  bool FindExcludedFolders();
  bool LoadSynchList();
  bool EnsureHiddenFolders();
  // The root folder of the store (not the top of the visible tree).
  mapi::HRESULT OpenStoreRoot(mapi::ULONG flags, mapi::MapiPtr<mapi::IMAPIFolder>* folder) const;
  bool SameEntry(const Bytes& a, std::span<const std::uint8_t> b) const;
  bool IsSkipped(std::span<const std::uint8_t> entry_id) const;

  mapi::IMsgStore* store_ = nullptr;
  mapi::MapiPtr<mapi::IMAPIFolder> store_root_;
  mapi::MapiPtr<mapi::IMAPIFolder> handheld_info_;
  mapi::MapiPtr<mapi::IMAPIFolder> synch_folder_;
  std::unique_ptr<FolderNode> tree_;
  bool first_level_ = true;
  bool named_props_resolved_ = false;
  std::array<mapi::ULONG, 3> named_tags_{};
  Bytes top_of_tree_id_;
  Bytes deleted_items_id_;
  Bytes inbox_id_;
  Bytes sent_items_id_;
  std::vector<Bytes> skip_list_;
  std::array<Bytes, 2> no_descend_;
  // The keys of the synch messages, in table order and for look-up.
  std::vector<Bytes> synch_list_;
  std::set<Bytes> synch_keys_;
  std::u16string display_name_;
  Bytes sent_items_source_key_;
  bool all_folders_ = false;
  bool sent_items_ = false;
  vex::Clock& clock_;
};

}  // namespace exchange
