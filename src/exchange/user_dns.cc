// MailStoreExchange::GetDNs: where a user's mailbox lives, from the user's UserConfig row.
// The MAPI headers before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"

#include "database/odbc_record.h"
#include "database/schema_names.h"
#include "logging/log_call.h"

namespace exchange {

bool MailStoreExchange::GetDNs(std::int32_t user_id, std::u16string& server_dn, std::u16string& mailbox_dn) {
  constexpr const char16_t* kFunction = u"MailStoreExchange::GetDNs";
  bool found = false;
  if (environment().database != nullptr) {
    database::ODBCRecord record(database());
    record.SetTable(database::schema::kUserConfig);
    record.AddColumn(u"ServerDN", &server_dn, database::TypeTag::kWide);
    record.AddColumn(u"MailboxDN", &mailbox_dn, database::TypeTag::kWide);
    record.AddIdentifier(u"Id", user_id, database::TypeTag::kInt32);
    if (!record.DoGetFirstValue(found)) found = false;
  }
  if (!found) vex::LogMessageW(2, u"%s - could not select user record id = %d.", kFunction, user_id);
  return found;
}

}  // namespace exchange
