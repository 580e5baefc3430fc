#include "exchange/mail_store_exchange.h"

#include "database/odbc_record.h"
#include "database/schema_names.h"
#include "logging/log_call.h"
#include "mailstore/folder_xml_writer.h"
#include "mailstore/mail_store_factory.h"

namespace exchange {

using mailstore::MailStoreResult;

MailStoreExchange::MailStoreExchange(const mailstore::MailStoreEnvironment& environment)
    : mailstore::MailStore(environment) {}

MailStoreExchange::~MailStoreExchange() = default;

MailStoreResult MailStoreExchange::NotBuiltYet(const char16_t* operation) {
  vex::LogMessageW(2, u"%s - This operation is not available in this version of the service.", operation);
  return MailStoreResult::kFailure;
}

MailStoreResult MailStoreExchange::SendEmailMessage(std::u16string_view, std::u16string_view, std::u16string_view) {
  return NotBuiltYet(u"MailStoreExchange::SendEmailMessage");
}

MailStoreResult MailStoreExchange::RefreshAddressLookupEntries() {
  return NotBuiltYet(u"MailStoreExchange::RefreshAddressLookupEntries");
}

MailStoreResult MailStoreExchange::GetUserPrivateFoldersXml(std::int32_t user_id, std::u16string& xml) {
  mailstore::MailFolderList folders;
  const MailStoreResult result = GetUserPrivateFolders(user_id, folders);
  if (result != MailStoreResult::kSuccess) return result;
  return mailstore::BuildXmlFrom(folders, xml, mailstore::FolderXmlMode::kRedirection, u"mailstoreFolderTree")
             ? MailStoreResult::kSuccess
             : MailStoreResult::kFailure;
}

MailStoreResult MailStoreExchange::GetPublicFoldersListXml(std::u16string& xml) {
  mailstore::MailFolderList folders;
  const MailStoreResult result = GetPublicFoldersList(folders);
  if (result != MailStoreResult::kSuccess) return result;
  return mailstore::BuildXmlFrom(folders, xml, mailstore::FolderXmlMode::kRedirection, u"mailstoreFolderTree")
             ? MailStoreResult::kSuccess
             : MailStoreResult::kFailure;
}

MailStoreResult MailStoreExchange::ValidatePublicFolderPresent(std::u16string_view, std::u16string_view) {
  return MailStoreResult::kNotSupported;
}

MailStoreResult MailStoreExchange::CheckUserPermissionsOnFolders(std::int32_t, std::u16string_view,
                                                                 std::u16string&) {
  return NotBuiltYet(u"MailStoreExchange::CheckUserPermissionsOnFolders");
}

MailStoreResult MailStoreExchange::GetPersonalAddressBookList(std::int32_t, std::u16string&) {
  return MailStoreResult::kNotSupported;
}

MailStoreResult MailStoreExchange::ValidateServerExists(std::u16string_view) { return MailStoreResult::kNotSupported; }

MailStoreResult MailStoreExchange::AddAddressLookupEntry(std::u16string_view) {
  return NotBuiltYet(u"MailStoreExchange::AddAddressLookupEntry");
}

MailStoreResult MailStoreExchange::ValidateAddressBookDomain(std::u16string_view, std::u16string&, std::int32_t&) {
  return MailStoreResult::kNotSupported;
}

MailStoreResult MailStoreExchange::GetAvailableServers(std::int32_t, std::u16string&) {
  return MailStoreResult::kNotSupported;
}

bool MailStoreExchange::LoadDomainName() {
  domain_name_ = kExchangeDomainName;
  return true;
}

MailStoreResult MailStoreExchange::GetPublicFoldersList(mailstore::MailFolderList&) {
  return NotBuiltYet(u"MailStoreExchange::GetPublicFoldersList");
}

MailStoreResult MailStoreExchange::GetUserPrivateFolders(std::int32_t, mailstore::MailFolderList&) {
  return NotBuiltYet(u"MailStoreExchange::GetUserPrivateFolders");
}

bool MailStoreExchange::InsertMSDomainsInfo() {
  database::ODBCRecord record(database());
  record.SetTable(database::schema::kMsDomains);
  record.AddValue(u"DomainName", domain_name_, database::TypeTag::kWide);
  record.AddValue(u"AddressRefreshIntervalHours", std::int32_t{24}, database::TypeTag::kInt32);
  record.AddValue(u"LastAddressRefreshCompleteSequenceNumber", std::int32_t{0}, database::TypeTag::kInt32);
  record.AddValue(u"MeanRefreshDuration", std::int32_t{0}, database::TypeTag::kInt32);
  if (!domain_.replica_id.empty()) record.AddValue(u"REPLICAID", domain_.replica_id, database::TypeTag::kWide);
  if (!record.DoCreateRecord()) {
    vex::LogMessageW(2, u"%s - Error inserting record in database", u"MailStoreExchange::InsertMSDomainsInfo");
    return false;
  }
  return true;
}

void RegisterExchangeMailStore() {
  mailstore::RegisterMailStoreMaker(mailstore::MailStoreType::kExchange,
                                    [](const mailstore::MailStoreEnvironment& environment) {
                                      return std::make_unique<MailStoreExchange>(environment);
                                    });
}

}  // namespace exchange
