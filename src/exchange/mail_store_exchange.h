// MailStoreExchange: the mail store of the mail system, reached through the MAPI layer.
//
// All objects share one MAPI session per process (a logon through a private copy of the
// service's MAPI profile, the default store and its store-management interface), opened
// by the first Initialize that succeeds and closed by Uninitialize at shutdown. Every
// operation that talks to the mail system calls Initialize first and answers 6 when it
// fails. The mailbox-access calls below open other users' mailboxes as administrator and
// find folders and the hidden handheld configuration message in them; they answer
// HRESULTs, set their out pointer to null first and hand objects over only on success.
//
// An object is used by one thread at a time; the session is shared by all threads
// (the full logon pass runs under a lock, so two first requests never log on twice).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "exchange/mapi_entry_id.h"
#include "exchange/redirection_options.h"
#include "mailstore/mail_folder.h"
#include "mailstore/mail_store.h"
#include "platform/mapi/mapi.h"

namespace exchange {

using mailstore::MailStoreResult;

// The domain name of the mail system's address list in MsDomains.
inline constexpr char16_t kExchangeDomainName[] = u"ExchangeUnifiedGAL";
// The message class of the hidden handheld configuration message.
inline constexpr char16_t kHandheldConfigMessageClass[] = u"Vex.Quillet.Handheld.Config";
// The base MAPI profile when the Agents key names none, and the suffix of the private copy.
inline constexpr char16_t kDefaultMapiProfile[] = u"QuilletServer";
inline constexpr char16_t kPrivateProfileSuffix[] = u"_MailStoreProfile";

class MailStoreExchange : public mailstore::MailStore {
 public:
  explicit MailStoreExchange(const mailstore::MailStoreEnvironment& environment);
  ~MailStoreExchange() override;

  MailStoreResult SendEmailMessage(std::u16string_view subject, std::u16string_view body,
                                   std::u16string_view recipients) override;
  MailStoreResult RefreshAddressLookupEntries() override;
  MailStoreResult GetUserPrivateFoldersXml(std::int32_t user_id, std::u16string& xml) override;
  MailStoreResult GetPublicFoldersListXml(std::u16string& xml) override;
  MailStoreResult GetPersonalEmailFoldersForRedirection(std::int32_t user_id, std::u16string& xml) override;
  MailStoreResult SetPersonalEmailFoldersForRedirection(std::int32_t user_id, std::u16string_view xml) override;
  MailStoreResult ValidatePublicFolderPresent(std::u16string_view first_part, std::u16string_view second_part) override;
  MailStoreResult CheckUserPermissionsOnFolders(std::int32_t user_id, std::u16string_view xml_in,
                                                std::u16string& xml_out) override;
  MailStoreResult GetPersonalAddressBookList(std::int32_t user_id, std::u16string& xml) override;
  MailStoreResult ValidateServerExists(std::u16string_view server) override;
  MailStoreResult AddAddressLookupEntry(std::u16string_view smtp_address) override;
  MailStoreResult ValidateAddressBookDomain(std::u16string_view address_book, std::u16string& text,
                                            std::int32_t& value) override;
  MailStoreResult GetAvailableServers(std::int32_t user_id, std::u16string& xml) override;
  bool LoadDomainName() override;
  // Opens the process-wide session unless it is open; true when it is.
  bool Initialize() override;
  // Releases the session's objects, ends MAPI and COM on this thread; always true.
  bool Uninitialize() override;
  // Slots 18 and 19: folder trees.
  virtual MailStoreResult GetPublicFoldersList(mailstore::MailFolderList& folders);
  virtual MailStoreResult GetUserPrivateFolders(std::int32_t user_id, mailstore::MailFolderList& folders);

  // The base profile name from the Agents key of the service account's hive ("QuilletServer"
  // when it names none); assigned only when not empty. Always 0.
  mapi::HRESULT GetProfileName(std::u16string& name);
  // Inverts UseMAPIConnectIgnoreNoPFFlag of the Agents key, when the key exists.
  void ToggleIgnoreNoPFFlag();
  mapi::HRESULT GetDefaultMsgStore(mapi::IMAPISession* session, std::unique_ptr<MapiEntryId>* entry_id);
  // The mailbox of `mailbox_dn` on `server_dn`, opened with administrative rights.
  mapi::HRESULT OpenMsgStore(std::u16string_view mailbox_dn, std::u16string_view server_dn, mapi::IMsgStore** store);
  mapi::HRESULT OpenRootFolder(mapi::IMsgStore* store, mapi::IMAPIFolder** folder);
  // The direct subfolder of `parent` named `name` (without regard to case):
  // 0 with the folder; MAPI_E_NOT_FOUND when the parent's subfolders have other names;
  // otherwise the last MAPI call's result, which may be a success code without a folder
  // (a parent without subfolders). Callers test both.
  mapi::HRESULT OpenNamedFolder(mapi::IMAPIFolder* parent, std::u16string name, mapi::IMAPIFolder** folder);
  // The first message of `folder`'s contents whose class is the handheld configuration
  // class (without regard to case); the last table call's result and no identifier when
  // there is none.
  mapi::HRESULT GetHandheldConfigMessageEntryId(mapi::IMAPIFolder* folder, std::unique_ptr<MapiEntryId>* entry_id);
  // Opens (does not delete) the message of `entry_id` in `folder` for writing.
  mapi::HRESULT DeleteMessageByEntryId(mapi::IMAPIFolder* folder, const MapiEntryId* entry_id,
                                       mapi::IMessage** message);

  // The user's row of UserConfig (Id = user_id): the distinguished names of the user's
  // server and mailbox; with GetUserForRedir also the redirection choices (times 0) and
  // the display name. False when no row was read. SetUserForRedir writes the choices
  // (not the times); false when no row was written.
  bool GetDNs(std::int32_t user_id, std::u16string& server_dn, std::u16string& mailbox_dn);
  bool GetUserForRedir(std::int32_t user_id, std::u16string& server_dn, std::u16string& mailbox_dn,
                       RedirectionOptions& options, std::u16string& display_name);
  bool SetUserForRedir(std::int32_t user_id, const RedirectionOptions& options);
  // The handheld configuration message of the mailbox: reads the choices it holds over
  // `options` (a value it lacks stays as given; a missing Sent Items value reads as
  // redirected), or writes them with both times set to now. False when the message
  // cannot be opened, read or saved.
  bool GetFolderRedirectionProperties(std::u16string_view mailbox_dn, std::u16string_view server_dn,
                                      RedirectionOptions& options);
  bool UpdateFolderRedirectionProperties(std::u16string_view mailbox_dn, std::u16string_view server_dn,
                                         const RedirectionOptions& options);
  // The mail folders of the mailbox with their redirection marks, in document order;
  // 4 when they cannot be read, 6 when the synch messages' properties cannot be
  // registered in the mailbox. `display_name` names the tree's root when the store has
  // no name.
  MailStoreResult GetRedirectionFolders(std::u16string_view mailbox_dn, std::u16string_view server_dn,
                                        std::u16string_view display_name, const RedirectionOptions& options,
                                        mailstore::MailFolderList& folders);
  // Stores the redirection marks of `folders` (a document's) in the synch messages and
  // the choices in the configuration message; with redirection limited to selected
  // folders, options.redirect_sent_items becomes whether Sent Items was among them.
  // 0, 4 (nothing stored when the configuration message is missing) or 6 as above.
  MailStoreResult SetRedirectionFolders(std::u16string_view mailbox_dn, std::u16string_view server_dn,
                                        std::u16string_view display_name, RedirectionOptions& options,
                                        const mailstore::MailFolderList& folders);

  // The process-wide session's objects; null while the session is not open (the
  // default store and the store-management interface also after a pass that failed after
  // the logon).
  static mapi::IMAPISession* SessionObject();
  static mapi::IMsgStore* DefaultStore();
  static mapi::IExchangeManageStore* ManageStore();

 protected:
  bool InsertMSDomainsInfo() override;

 private:
  // SetRedirectionFolders on the opened store, once the configuration message was found.
  MailStoreResult StoreRedirection(mapi::IMsgStore* store, std::u16string_view mailbox_dn,
                                   std::u16string_view server_dn, std::u16string_view display_name,
                                   RedirectionOptions& options, const mailstore::MailFolderList& folders);
  // The one answer of the operations that later versions build.
  static MailStoreResult NotBuiltYet(const char16_t* operation);
};

// Registers the maker of MailStoreExchange with the factory (for the type "Exchange").
void RegisterExchangeMailStore();

}  // namespace exchange
