// MailStoreExchange::CheckUserPermissionsOnFolders and its pieces: the user resolved in
// the address book by mailbox DN, the user's rights read through the public store's
// store-management interface, the permissions and item counts written back.
#include "exchange/folder_permissions.h"

#include <algorithm>

#include "common/ascii.h"
#include "exchange/mail_store_exchange.h"
#include "exchange/mapi_text.h"
#include "exchange/one_entry_list.h"
#include "logging/log_call.h"
#include "mailstore/folder_sort.h"
#include "mailstore/folder_vocabulary.h"
#include "mailstore/folder_xml_reader.h"
#include "mailstore/folder_xml_writer.h"
#include "platform/mapi/exchange_helpers.h"

namespace exchange {
namespace {

using namespace mapi;

// Fills in what one user may do with each public folder of a client's document. The document is
// parsed into a folder list, the user's mailbox DN is resolved to an address book entry, and the
// rights of that entry on each folder become a permission word; readable folders also take an item
// count from the separately fetched public folder list. The list is then sorted and written out
// again. A failure to parse, to find the user or to initialize ends the request, while an
// unreachable public store or address book does not.
std::span<const std::uint8_t> KeyBytes(const mailstore::MailFolder& folder) {
  return folder.key != nullptr ? folder.key->Bytes() : std::span<const std::uint8_t>();
}

// An address list of one entry holding only a display name, as ResolveName takes it.
HRESULT MakeNameList(std::u16string_view name, OneEntryList& list) {
  char16_t* text = nullptr;
  HRESULT hr = list.Make(1);
  if (SUCCEEDED(hr)) hr = list.CopyText(name, &text);
  if (FAILED(hr)) return hr;
  list.values()[0].ulPropTag = PR_DISPLAY_NAME_W;
  list.values()[0].Value.lpszW = text;
  return S_OK;
}

}  // namespace

// The visible right is tested before the read right, so rights holding frightsReadAny without
// frightsVisible still give NOT_VISIBLE. When the rights could not be read, the root's name,
// compared without regard to ASCII case, gives VISIBLE and other names give NOT_VISIBLE.
std::u16string_view PermissionFromRights(bool read_ok, std::uint32_t rights, std::u16string_view folder_name) {
  namespace words = mailstore::vocabulary;
  if (!read_ok) return vex::EqualsIgnoreAsciiCase(folder_name, kAllPublicFoldersName) ? words::kVisible : words::kNotVisible;
  if ((rights & frightsVisible) == 0) return words::kNotVisible;
  return (rights & frightsReadAny) != 0 ? words::kRead : words::kVisible;
}

// Name and key must both agree. A folder without a key has empty key bytes, so it can match a
// candidate of the same name that has no key either. The list must hold no null pointers.
void CopyContentCount(mailstore::MailFolder& folder, const mailstore::MailFolderList& public_folders) {
  const auto match = std::ranges::find_if(public_folders, [&folder](const mailstore::MailFolderPtr& candidate) {
    return candidate->name == folder.name && std::ranges::equal(KeyBytes(*candidate), KeyBytes(folder));
  });
  if (match != public_folders.end()) folder.content_count = (*match)->content_count;
}

MailStoreResult MailStoreExchange::CheckUserPermissionsOnFolders(std::int32_t user_id, std::u16string_view xml_in,
                                                                 std::u16string& xml_out) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::CheckUserPermissionsOnFolders";
  // Only the item counts come from it; an empty list just leaves them out.
  mailstore::MailFolderList public_folders;
  GetPublicFoldersList(public_folders);

  mailstore::MailFolderList folders;
  if (!mailstore::LoadFolderXml(xml_in, folders)) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - failed to load folder xml for user id=%d.", kFunction,
                     user_id);
    return MailStoreResult::kUserDataUnavailable;
  }
  std::u16string server_dn, mailbox_dn;
  if (!GetDNs(user_id, server_dn, mailbox_dn)) {
    vex::LogMessageW(vex::kLogLevelError, u"%s - failed to access database for user id=%d.", kFunction,
                     user_id);
    return MailStoreResult::kDatabaseUnavailable;
  }
  if (!Initialize()) return MailStoreResult::kFailure;

  // Whatever cannot be reached below leaves the permissions as the document gave them.
  MapiPtr<IMsgStore> public_store;
  MapiPtr<IExchangeManageStore> manage;
  MapiPtr<IAddrBook> address_book;
  if (SUCCEEDED(HrOpenExchangePublicStore(SessionObject(), public_store.put())) && public_store &&
      SUCCEEDED(public_store->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(manage.put()))) &&
      manage) {
    OneEntryList user;
    // The mailbox DN goes in as the display name to look up. ResolveName then fills the same list
    // with the properties of the entry it found, which is where the entry identifier is read from.
    HRESULT hr = MakeNameList(mailbox_dn, user);
    if (SUCCEEDED(hr)) {
      hr = SessionObject()->OpenAddressBook(0, nullptr, AB_NO_DIALOG, address_book.put_unknown());
      if (FAILED(hr) || !address_book) {
        vex::LogMessageW(vex::kLogLevelError, u"%s - Error in OpenAddressBook, result=0x%08x.", kFunction,
                         Hex(hr));
      } else if (SUCCEEDED(address_book->ResolveName(0, MAPI_UNICODE, nullptr, user.get()))) {
        const std::span<const BYTE> user_id_bytes = user.EntryId();
        for (const mailstore::MailFolderPtr& folder : folders) {
          // Without an identifier there is nobody to ask rights for, so the document's permissions
          // stay.
          if (user_id_bytes.empty()) break;
          const std::span<const std::uint8_t> key = KeyBytes(*folder);
          ULONG rights = 0;
          const HRESULT rights_hr = manage->GetRights(
              static_cast<ULONG>(user_id_bytes.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(user_id_bytes.data())),
              static_cast<ULONG>(key.size()), reinterpret_cast<LPENTRYID>(const_cast<std::uint8_t*>(key.data())), &rights);
          // A failed rights call affects this folder alone: it is turned into a word like the
          // others and the loop goes on.
          folder->permission = PermissionFromRights(SUCCEEDED(rights_hr), rights, folder->name);
          if (folder->permission == mailstore::vocabulary::kRead) CopyContentCount(*folder, public_folders);
        }
      }
    }
  }
  // The management interface was obtained from the public store, so it is released before the
  // store, and all three go before the answer is built.
  address_book.reset();
  manage.reset();
  public_store.reset();

  mailstore::SortFoldersBySequence(folders);
  std::u16string answer;
  if (!mailstore::BuildXmlFrom(folders, answer, mailstore::FolderXmlMode::kPermission, u"mailstoreFolderTree")) {
    return MailStoreResult::kFailure;
  }
  // Assigned last, so the caller's string is untouched on the failure paths above.
  xml_out = std::move(answer);
  return MailStoreResult::kSuccess;
}

}  // namespace exchange
