// The public contact folders: the contact folders of the public folder tree and the
// folders on the way to them, as a folder list and as a "mailstoreFolderTree" document,
// unless the suite's trait 6 switches public folder lists off.
// The MAPI headers before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"

#include "database/trait_manager.h"
#include "exchange/contact_folder.h"
#include "exchange/mapi_text.h"
#include "logging/log_call.h"
#include "platform/mapi/exchange_helpers.h"

namespace exchange {
namespace {

using namespace mapi;

// The trait that offers public folder lists (a flag, yes when absent).
constexpr int kPublicFoldersTrait = 6;

}  // namespace

bool MailStoreExchange::PublicFoldersOffered() {
  if (environment().database == nullptr && environment().traits == nullptr) return true;
  database::TraitManager* traits =
      environment().traits != nullptr ? environment().traits : database::GetTraitManager(&database());
  if (traits == nullptr) return true;
  std::u16string value;
  const bool found = traits->GetTrait(value, kPublicFoldersTrait, -1, -1, -1);
  return database::TraitFlag(found, value, true);
}

MailStoreResult MailStoreExchange::GetPublicFoldersList(mailstore::MailFolderList& folders) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::GetPublicFoldersList";
  if (!Initialize()) return MailStoreResult::kFailure;
  if (!PublicFoldersOffered()) return MailStoreResult::kSuccess;

  MapiPtr<IMsgStore> store;
  HRESULT hr = HrOpenExchangePublicStore(SessionObject(), store.put());
  if (FAILED(hr)) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in HrOpenExchangePublicStore, result=0x%08x.",
                     kFunction, Hex(hr));
    return MailStoreResult::kFailure;
  }
  MapiPtr<IMAPIFolder> root_folder;
  hr = HrOpenExchangePublicFolders(store.get(), root_folder.put());
  if (FAILED(hr)) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - Error in HrOpenExchangePublicFolders, result=0x%08x.",
                     kFunction, Hex(hr));
    return MailStoreResult::kFailure;
  }
  ContactFolderMSS root(root_folder.get());
  ListContactFolderTree(root, folders);
  return MailStoreResult::kSuccess;
}

MailStoreResult MailStoreExchange::GetPublicFoldersListXml(std::u16string& xml) {
  mailstore::MailFolderList folders;
  const MailStoreResult result = GetPublicFoldersList(folders);
  if (result != MailStoreResult::kSuccess) return result;
  return WriteContactFolderTree(folders, xml) ? MailStoreResult::kSuccess : MailStoreResult::kFailure;
}

}  // namespace exchange
