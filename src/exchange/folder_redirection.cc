// The folder redirection operations of MailStoreExchange: a user's mail folder tree with
// its redirection marks as a "personalEmailFolderRedirection" document, and storing such
// a document in the three places that hold the choices — the UserConfig row, the handheld
// configuration message and the synch messages.
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "exchange/folder_mgr.h"
#include "exchange/handheld_config_message.h"
#include "exchange/mail_store_exchange.h"
#include "exchange/mapi_text.h"
#include "logging/log_call.h"
#include "mailstore/folder_vocabulary.h"
#include "mailstore/folder_xml_reader.h"
#include "mailstore/folder_xml_writer.h"

namespace exchange {
namespace {

using namespace mapi;

// Turns a mailbox's folder tree into a document with redirection marks, and stores the marks of
// such a document. Reading collects the user's options, walks the mailbox through a folder manager
// made for the request, flattens the tree and adds the options to the XML. Storing parses the
// document, walks the mailbox again, moves the marks onto the fresh tree, and writes the synch
// messages, then the configuration message, then the user's row. Entry identifiers written as
// folder keys on the way out are what match the folders on the way back.
constexpr char16_t kRedirectionRoot[] = u"personalEmailFolderRedirection";

// A folder manager for one request, or null (logged) when none can be made.
std::unique_ptr<FolderMgr> MakeFolderMgr(std::u16string_view display_name, vex::Clock& clock,
                                         const RedirectionOptions& options, const char16_t* function) {
  std::unique_ptr<FolderMgr> manager;
  try {
    manager = std::make_unique<FolderMgr>(std::u16string(display_name), clock);
  } catch (const std::bad_alloc&) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in FolderMgr.", function);
    return nullptr;
  }
  // Both marks are set before the manager is handed out, so they are in place when initFolders
  // walks the mailbox. The second is the reverse of the option: not limited to selected folders
  // means all folders.
  manager->set_sent_items_mark(options.redirect_sent_items);
  manager->set_all_folders_mark(!options.redirect_from_selected);
  return manager;
}

// The tree in document order: ids "<depth>-<serial>", serials from 0 in walk order.
void FlattenTree(const FolderNode& root, mailstore::MailFolderList& folders) {
  // A root with children A and B, where A has a child C, is visited as root, A, C, B and gets the
  // serials 0, 1, 2, 3 at depths 1, 2, 3, 2.
  std::uint32_t serial = 0;
  std::vector<std::u16string> ids_by_depth;
  root.VisitPreOrder([&](const FolderNode& node, std::uint32_t depth) {
    auto folder = std::make_shared<mailstore::MailFolder>();
    folder->id = mailstore::MakeFolderId(depth, serial++);
    // Holds the ids on the path from the root to the current node. Going from depth 3 back to
    // depth 2 cuts the list to two entries and the next line overwrites the second, so the slot
    // before it is still the right parent. This relies on the pre-order walk, which goes down one
    // level at a time.
    ids_by_depth.resize(depth);
    ids_by_depth[depth - 1] = folder->id;
    if (depth > 1) folder->parent_id = ids_by_depth[depth - 2];
    folder->name = node.name;
    // The entry identifier, not the source key, because ApplyDocumentRedirection looks nodes up by
    // it when the document comes back.
    folder->key = std::make_unique<mailstore::DataBlock>(node.entry_id);
    folder->permission = mailstore::vocabulary::kRead;
    folder->redirected = node.redirected;
    folders.push_back(std::move(folder));
  });
}

}  // namespace

// The caller's xml is assigned only after each step has succeeded; on failure it keeps its old
// content. A failed walk passes its own result code on, so a missing mailbox can be told from a
// general failure.
MailStoreResult MailStoreExchange::GetPersonalEmailFoldersForRedirection(std::int32_t user_id, std::u16string& xml) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::GetPersonalEmailFoldersForRedirection";
  if (!Initialize()) return MailStoreResult::kFailure;
  std::u16string server_dn, mailbox_dn, display_name;
  RedirectionOptions options;
  if (!GetUserForRedir(user_id, server_dn, mailbox_dn, options, display_name)) {
    return MailStoreResult::kUserDataUnavailable;
  }
  if (!GetFolderRedirectionProperties(mailbox_dn, server_dn, options)) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - GetFolderRedirectionProperties failed.", kFunction);
    return MailStoreResult::kRedirectionUnreadable;
  }
  mailstore::MailFolderList folders;
  const MailStoreResult walked = GetRedirectionFolders(mailbox_dn, server_dn, display_name, options, folders);
  if (walked != MailStoreResult::kSuccess) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - GetRedirectionFolders failed.", kFunction);
    return walked;
  }
  std::u16string document;
  // The options are added to the finished document, so the build has to come first; if it fails,
  // the second call is not made.
  if (!mailstore::BuildXmlFrom(folders, document, mailstore::FolderXmlMode::kRedirection, kRedirectionRoot) ||
      !mailstore::AddRedirectionOptions(document, options.selected_folder_count, options.redirect_sent_items,
                                        options.redirect_from_selected, options.selected_folder_time,
                                        options.sent_items_activation_time)) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - BuildXmlFrom failed.", kFunction);
    return MailStoreResult::kFailure;
  }
  xml = std::move(document);
  return MailStoreResult::kSuccess;
}

// The document is parsed in full before the mailbox is opened, so one that cannot be read changes
// nothing.
MailStoreResult MailStoreExchange::SetPersonalEmailFoldersForRedirection(std::int32_t user_id,
                                                                         std::u16string_view xml) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::SetPersonalEmailFoldersForRedirection";
  if (!Initialize()) return MailStoreResult::kFailure;
  std::u16string server_dn, mailbox_dn;
  if (!GetDNs(user_id, server_dn, mailbox_dn)) return MailStoreResult::kUserDataUnavailable;
  RedirectionOptions options;
  mailstore::ReadRedirectionOptions(xml, options.redirect_from_selected, options.redirect_sent_items,
                                    options.selected_folder_count);
  mailstore::MailFolderList folders;
  if (!mailstore::LoadFolderXml(xml, folders)) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - failed to load folder xml for user id=%d.", kFunction,
                     user_id);
    return MailStoreResult::kUserDataUnavailable;
  }
  // The display name serves to name the root of the tree, and folders are matched by key here, so
  // it is left empty.
  const MailStoreResult stored = SetRedirectionFolders(mailbox_dn, server_dn, u"", options, folders);
  if (stored != MailStoreResult::kSuccess) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - SetRedirectionFolders failed.", kFunction);
    return stored;
  }
  // The user's row is written last, once the mailbox holds the choices. SetRedirectionFolders may
  // have changed redirect_sent_items in these options, and the changed value is what gets stored.
  return SetUserForRedir(user_id, options) ? MailStoreResult::kSuccess : MailStoreResult::kUserDataUnavailable;
}

MailStoreResult MailStoreExchange::GetRedirectionFolders(std::u16string_view mailbox_dn, std::u16string_view server_dn,
                                                         std::u16string_view display_name,
                                                         const RedirectionOptions& options,
                                                         mailstore::MailFolderList& folders) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::GetRedirectionFolders";
  // Starts as the answer for a store that cannot be opened, a manager that cannot be made or a
  // walk that fails. Unresolved named properties are the one case turned into kFailure.
  MailStoreResult result = MailStoreResult::kUserDataUnavailable;
  // Declared outside the branch that makes the manager, so the store outlives it; the manager does
  // not own the store it walks.
  MapiPtr<IMsgStore> store;
  const HRESULT hr = OpenMsgStore(mailbox_dn, server_dn, store.put());
  if (FAILED(hr) || !store) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in OpenMsgStore, result=0x%08x.", kFunction, Hex(hr));
  } else if (auto manager = MakeFolderMgr(display_name, clock(), options, kFunction)) {
    if (const FolderNode* tree = manager->initFolders(store.get())) {
      FlattenTree(*tree, folders);
      result = MailStoreResult::kSuccess;
    } else {
      vex::LogMessageW(vex::kLogLevelError, u"%s - Error in initFolders.", kFunction);
      if (!manager->named_props_resolved()) result = MailStoreResult::kFailure;
    }
  }
  if (result != MailStoreResult::kSuccess) {
    // A string view need not end in a null character, which %s requires, so the name is copied
    // first.
    const std::u16string mailbox(mailbox_dn);
    vex::LogMessageW(vex::kLogLevelInfo, u"%s - Failed for UserDN=%s", kFunction, mailbox.c_str());
  }
  return result;
}

MailStoreResult MailStoreExchange::SetRedirectionFolders(std::u16string_view mailbox_dn, std::u16string_view server_dn,
                                                         std::u16string_view display_name,
                                                         RedirectionOptions& options,
                                                         const mailstore::MailFolderList& folders) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::SetRedirectionFolders";
  MapiPtr<IMsgStore> store;
  const HRESULT hr = OpenMsgStore(mailbox_dn, server_dn, store.put());
  MailStoreResult result = MailStoreResult::kUserDataUnavailable;
  if (FAILED(hr) || !store) {
    // The configuration message is opened here merely to see that it can be, and is let go again
    // before StoreRedirection starts.
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in OpenMsgStore, result=0x%08x.", kFunction, Hex(hr));
  } else if (HandheldConfigMessage config; OpenHandheldConfigMessage(*this, mailbox_dn, server_dn, kFunction, &config)) {
    // Checked first, so that nothing changes in a mailbox whose choices cannot be stored.
    config = {};
    result = StoreRedirection(store.get(), mailbox_dn, server_dn, display_name, options, folders);
  }
  if (result != MailStoreResult::kSuccess) {
    const std::u16string mailbox(mailbox_dn);
    vex::LogMessageW(vex::kLogLevelInfo, u"%s - Failed for UserDN=%s", kFunction, mailbox.c_str());
  }
  return result;
}

// The order matters: the walk builds the tree, the document's marks replace the walk's, the save
// turns them into synch messages, and the count and Sent Items mark it yields go into the
// configuration message. Each failure returns at once, so the later stores are not touched.
MailStoreResult MailStoreExchange::StoreRedirection(IMsgStore* store, std::u16string_view mailbox_dn,
                                                    std::u16string_view server_dn, std::u16string_view display_name,
                                                    RedirectionOptions& options,
                                                    const mailstore::MailFolderList& folders) {
  // Carries the caller's name, so log lines from both methods read as one operation.
  constexpr const char16_t* kFunction = u"MailStoreExchange::SetRedirectionFolders";
  auto manager = MakeFolderMgr(display_name, clock(), options, kFunction);
  if (!manager) return MailStoreResult::kUserDataUnavailable;
  if (manager->initFolders(store) == nullptr) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in initFolders.", kFunction);
    return manager->named_props_resolved() ? MailStoreResult::kUserDataUnavailable : MailStoreResult::kFailure;
  }
  manager->ApplyDocumentRedirection(folders);
  std::int32_t count = 0;
  if (!manager->SaveRedirectedFolders(count)) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in SaveRedirectedFolders.", kFunction);
    return MailStoreResult::kUserDataUnavailable;
  }
  // With selected folders, Sent Items is redirected if the save found it so, and that replaces
  // what the document said. Otherwise the document's choice stands. The options belong to the
  // caller, who stores them in the user's row afterwards.
  if (options.redirect_from_selected) options.redirect_sent_items = manager->sent_items_mark();
  RedirectionOptions stored = options;
  // The count goes into a copy, so the caller's options keep the number read from the document. If
  // the document said 5 but the save counted 3, the configuration message gets 3.
  stored.selected_folder_count = count;
  if (!UpdateFolderRedirectionProperties(mailbox_dn, server_dn, stored)) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in UpdateFolderRedirectionProperties.", kFunction);
    return MailStoreResult::kUserDataUnavailable;
  }
  return MailStoreResult::kSuccess;
}

}  // namespace exchange
