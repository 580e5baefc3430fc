// The user's row of UserConfig: the distinguished names of the user's server and mailbox,
// the display name and the redirection choices, read and written through the record
// layer.
//
// The MAPI headers come before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"

#include "database/odbc_record.h"
#include "database/schema_names.h"
#include "logging/log_call.h"

namespace exchange {
namespace {

using database::TypeTag;

// Reads the row of `user_id` into the columns bound to `record`; logs a row it cannot read.
bool SelectUserRow(database::ODBCRecord& record, std::int32_t user_id, const char16_t* function) {
  record.SetTable(database::schema::kUserConfig);
  record.AddIdentifier(u"Id", user_id, TypeTag::kInt32);
  bool found = false;
  if (record.DoGetFirstValue(found) && found) return true;
  vex::LogMessageW(vex::kLogLevelWarning, u"%s - could not select user record id = %d.", function, user_id);
  return false;
}

}  // namespace

bool MailStoreExchange::GetDNs(std::int32_t user_id, std::u16string& server_dn, std::u16string& mailbox_dn) {
  if (environment().database == nullptr) {
    vex::LogMessageW(vex::kLogLevelWarning, u"%s - could not select user record id = %d.",
                     u"MailStoreExchange::GetDNs", user_id);
    return false;
  }
  database::ODBCRecord record(database());
  record.AddColumn(u"ServerDN", &server_dn, TypeTag::kWide);
  record.AddColumn(u"MailboxDN", &mailbox_dn, TypeTag::kWide);
  return SelectUserRow(record, user_id, u"MailStoreExchange::GetDNs");
}

bool MailStoreExchange::GetUserForRedir(std::int32_t user_id, std::u16string& server_dn, std::u16string& mailbox_dn,
                                        RedirectionOptions& options, std::u16string& display_name) {
  std::int32_t selected = 0;
  std::int32_t count = 0;
  std::int32_t sent_items = 0;
  database::ODBCRecord record(database());
  record.AddColumn(u"ServerDN", &server_dn, TypeTag::kWide);
  record.AddColumn(u"MailboxDN", &mailbox_dn, TypeTag::kWide);
  record.AddColumn(u"RedirectFromSelectedFolders", &selected, TypeTag::kInt32);
  record.AddColumn(u"NumberOfSelectedFolders", &count, TypeTag::kInt32);
  record.AddColumn(u"RedirectFromSentItems", &sent_items, TypeTag::kInt32);
  record.AddColumn(u"DisplayName", &display_name, TypeTag::kWide);
  if (!SelectUserRow(record, user_id, u"MailStoreExchange::GetUserForRedir")) return false;
  options = RedirectionOptions{};
  options.redirect_from_selected = selected != 0;
  options.selected_folder_count = count;
  options.redirect_sent_items = sent_items != 0;
  return true;
}

bool MailStoreExchange::SetUserForRedir(std::int32_t user_id, const RedirectionOptions& options) {
  database::ODBCRecord record(database());
  record.SetTable(database::schema::kUserConfig);
  record.AddValue(u"RedirectFromSelectedFolders", std::int32_t{options.redirect_from_selected ? 1 : 0},
                  TypeTag::kInt32);
  record.AddValue(u"NumberOfSelectedFolders", options.selected_folder_count, TypeTag::kInt32);
  record.AddValue(u"RedirectFromSentItems", std::int32_t{options.redirect_sent_items ? 1 : 0}, TypeTag::kInt32);
  record.AddIdentifier(u"Id", user_id, TypeTag::kInt32);
  if (record.DoSetValue()) return true;
  vex::LogMessageW(vex::kLogLevelWarning, u"%s - could not Set redirection for user record id = %d.",
                   u"MailStoreExchange::SetUserForRedir", user_id);
  return false;
}

}  // namespace exchange
