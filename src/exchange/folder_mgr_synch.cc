// The synch messages of FolderMgr: the hidden folders that hold them, reading their keys,
// and making them match the redirected folders of the tree.
#include <exception>
#include <map>
#include <string>
#include <unordered_map>

#include "common/ascii.h"
#include "exchange/folder_mgr.h"
#include "exchange/prop_values.h"
#include "exchange/redirection_time.h"
#include "exchange/synch_property_names.h"

namespace exchange {
namespace {

using namespace mapi;

// Keeps one small message per redirected folder in a hidden folder of the mailbox. Marks from a
// client's document are first copied onto the tree by entry identifier; the save then compares the
// marked nodes with the stored messages by source key, deletes what no longer fits, adds what is
// missing and counts the result. Loading and saving both open the hidden folders first, and both
// need the tags in named_tags_ to be resolved beforehand.
constexpr ULONG kCreateUnicodeOpenIfExists = MAPI_UNICODE | OPEN_IF_EXISTS;

// A key's bytes as a hashable text.
std::string KeyText(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// OPEN_IF_EXISTS lets one call either create a folder or open the one already there, so this can
// run before both a load and a save. The store root is opened once and kept for later calls.
bool FolderMgr::EnsureHiddenFolders() {
  if (!store_root_ && (FAILED(OpenStoreRoot(MAPI_MODIFY, &store_root_)) || !store_root_)) return false;
  if (FAILED(store_root_->CreateFolder(FOLDER_GENERIC, kHandheldInfoFolderName, nullptr, nullptr,
                                       kCreateUnicodeOpenIfExists, handheld_info_.put())) ||
      !handheld_info_) {
    return false;
  }
  return SUCCEEDED(handheld_info_->CreateFolder(FOLDER_GENERIC, kSynchFolderName, nullptr, nullptr,
                                                kCreateUnicodeOpenIfExists, synch_folder_.put())) &&
         synch_folder_;
}

bool FolderMgr::LoadSynchList() {
  synch_list_.clear();
  synch_keys_.clear();
  if (!EnsureHiddenFolders()) return false;
  MapiPtr<IMAPITable> table;
  if (FAILED(synch_folder_->GetContentsTable(0, table.put())) || !table) return false;
  const ULONG entry_id_tag = named_tags_[1];
  SizedSPropTagArray<2> columns;
  columns.aulPropTag[0] = PR_MESSAGE_CLASS_W;
  columns.aulPropTag[1] = entry_id_tag;
  if (FAILED(table->SetColumns(columns.get(), 0))) return false;
  for (;;) {
    RowSetPtr rows;
    if (FAILED(table->QueryRows(1, 0, rows.put()))) return false;
    if (rows.get() == nullptr || rows->cRows == 0) return true;
    const SRow& row = rows->aRow[0];
    // MAPI puts an error tag in the slot of a property the message lacks, so the tags are compared
    // before the values are read. Such rows, and messages of another class, are passed over and do
    // not fail the load.
    if (row.cValues < 2 || row.lpProps == nullptr || row.lpProps[0].ulPropTag != PR_MESSAGE_CLASS_W ||
        row.lpProps[1].ulPropTag != entry_id_tag || row.lpProps[0].Value.lpszW == nullptr ||
        !vex::EqualsIgnoreAsciiCase(std::u16string_view(row.lpProps[0].Value.lpszW), kSynchMessageClass)) {
      continue;
    }
    Bytes key = BinaryOf(&row.lpProps[1]);
    // Copied into the set before the move below empties it. A key carried by two messages is twice
    // in the list but once in the set.
    synch_keys_.insert(key);
    synch_list_.push_back(std::move(key));
  }
}

void FolderMgr::ApplyDocumentRedirection(const mailstore::MailFolderList& folders) {
  if (!tree_) return;
  std::unordered_map<std::string, bool> by_key;
  for (const auto& folder : folders) {
    // emplace keeps the first entry of a key, so a later folder with the same key changes nothing.
    if (folder && folder->key) by_key.emplace(KeyText(folder->key->Bytes()), folder->redirected);
  }
  tree_->VisitPreOrder([&](FolderNode& node, std::uint32_t) {
    // A node the document does not mention keeps the mark the walk gave it.
    if (auto found = by_key.find(KeyText(node.entry_id)); found != by_key.end()) node.redirected = found->second;
  });
}

bool FolderMgr::SaveRedirectedFolders(std::int32_t& count) {
  count = 0;
  sent_items_ = false;
  if (!tree_ || !EnsureHiddenFolders()) return false;
  const ULONG entry_id_tag = named_tags_[1];
  const ULONG select_time_tag = named_tags_[2];

  // The keys still without a synch message, in tree order; a key is struck out at most
  // once per message that carries it.
  std::vector<Bytes> working;
  std::vector<bool> struck;
  std::multimap<std::string, std::size_t> positions;
  tree_->VisitPreOrder([&](const FolderNode& node, std::uint32_t) {
    // The source key is what ties a message to its folder, so a redirected node without one cannot
    // be stored and is left out.
    if (!node.redirected || node.source_key.Size() == 0) return;
    positions.emplace(KeyText(node.source_key.Bytes()), working.size());
    working.emplace_back(node.source_key.Bytes().begin(), node.source_key.Bytes().end());
  });
  struck.assign(working.size(), false);

  try {
    MapiPtr<IMAPITable> table;
    if (FAILED(synch_folder_->GetContentsTable(0, table.put())) || !table) return false;
    SizedSPropTagArray<3> columns;
    columns.aulPropTag[0] = PR_MESSAGE_CLASS_W;
    columns.aulPropTag[1] = entry_id_tag;
    columns.aulPropTag[2] = PR_ENTRYID;
    if (FAILED(table->SetColumns(columns.get(), 0))) return false;
    for (;;) {
      RowSetPtr rows;
      if (FAILED(table->QueryRows(1, 0, rows.put()))) return false;
      if (rows.get() == nullptr || rows->cRows == 0) break;
      const SRow& row = rows->aRow[0];
      if (row.cValues < 3 || row.lpProps == nullptr) return false;
      if (row.lpProps[1].ulPropTag == entry_id_tag) {
        // With working keys A and B and messages A, A and C, the first A strikes out position 0,
        // the second finds nothing left to strike and is deleted, and so is C. B stays unstruck
        // and gets a new message below.
        auto [first, last] = positions.equal_range(KeyText(BinarySpan(row.lpProps[1])));
        bool matched = false;
        for (auto at = first; at != last; ++at) {
          if (struck[at->second]) continue;
          struck[at->second] = true;
          matched = true;
          break;
        }
        if (matched) continue;
      }
      // Without an entry identifier the message cannot be deleted, and leaving it would put a
      // stale folder into the final count, so the save fails.
      if (row.lpProps[2].ulPropTag != PR_ENTRYID) return false;
      SBinary id = row.lpProps[2].Value.bin;
      ENTRYLIST list{1, &id};
      if (FAILED(synch_folder_->DeleteMessages(&list, 0, nullptr, 0))) return false;
    }
  } catch (const std::exception&) {
    return false;
  }

  for (std::size_t i = 0; i < working.size(); ++i) {
    if (struck[i]) continue;
    if (!sent_items_source_key_.empty() && working[i] == sent_items_source_key_) {
      sent_items_ = true;
      continue;
    }
    MapiPtr<IMessage> message;
    if (FAILED(synch_folder_->CreateMessage(nullptr, 0, message.put())) || !message) continue;
    SPropValue props[3]{};
    props[0].ulPropTag = PR_MESSAGE_CLASS_W;
    props[0].Value.lpszW = const_cast<char16_t*>(kSynchMessageClass);
    props[1].ulPropTag = entry_id_tag;
    props[1].Value.bin = {static_cast<ULONG>(working[i].size()), working[i].data()};
    props[2].ulPropTag = select_time_tag;
    props[2].Value.ft = WallTimeToFileTime(clock_.Now());
    MapiBuffer<SPropProblemArray> problems;
    // SetProps can succeed and still report single properties it could not set. Such a message is
    // dropped unsaved, as one without its key would match no folder.
    if (SUCCEEDED(message->SetProps(3, props, problems.put())) && !problems) message->SaveChanges(KEEP_OPEN_READWRITE);
  }

  MapiPtr<IMAPITable> contents;
  ULONG rows = 0;
  if (FAILED(synch_folder_->GetContentsTable(0, contents.put())) || !contents ||
      FAILED(contents->GetRowCount(0, &rows))) {
    return false;
  }
  // Counted from a fresh table, so messages that could not be written are not included. Two
  // messages and the Sent Items mark give 3.
  count = static_cast<std::int32_t>(rows) + (sent_items_ ? 1 : 0);
  return true;
}

}  // namespace exchange
