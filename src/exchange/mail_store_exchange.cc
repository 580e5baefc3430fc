/*
 * Holds the parts of the mail store that make no call to the mail system: the operations it does
 * not support, the domain's name and database row, and the registration with the factory.
 * LoadDomainName sets the name that InsertMSDomainsInfo writes, so it has to run first for the row
 * to carry it.
 */
#include "exchange/mail_store_exchange.h"

#include "database/odbc_record.h"
#include "database/schema_names.h"
#include "logging/log_call.h"
#include "mailstore/mail_store_factory.h"

namespace exchange {

using mailstore::MailStoreResult;

MailStoreExchange::MailStoreExchange(const mailstore::MailStoreEnvironment& environment)
    : mailstore::MailStore(environment) {}

MailStoreExchange::~MailStoreExchange() = default;

MailStoreResult MailStoreExchange::ValidatePublicFolderPresent(std::u16string_view, std::u16string_view) {
  return MailStoreResult::kNotSupported;
}

// Like the other unsupported operations, this leaves its out parameter untouched, so a caller must
// look at the result before using the text.
MailStoreResult MailStoreExchange::GetPersonalAddressBookList(std::int32_t, std::u16string&) {
  return MailStoreResult::kNotSupported;
}

MailStoreResult MailStoreExchange::ValidateServerExists(std::u16string_view) { return MailStoreResult::kNotSupported; }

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

bool MailStoreExchange::InsertMSDomainsInfo() {
  database::ODBCRecord record(database());
  record.SetTable(database::schema::kMsDomains);
  record.AddValue(u"DomainName", domain_name_, database::TypeTag::kWide);
  // A new domain starts with a refresh interval of 24 hours and with its sequence number and mean
  // duration at 0.
  record.AddValue(u"AddressRefreshIntervalHours", std::int32_t{24}, database::TypeTag::kInt32);
  record.AddValue(u"LastAddressRefreshCompleteSequenceNumber", std::int32_t{0}, database::TypeTag::kInt32);
  record.AddValue(u"MeanRefreshDuration", std::int32_t{0}, database::TypeTag::kInt32);
  // An empty replica id is left out of the record rather than written as an empty text.
  if (!domain_.replica_id.empty()) record.AddValue(u"REPLICAID", domain_.replica_id, database::TypeTag::kWide);
  if (!record.DoCreateRecord()) {
    vex::LogMessageW(vex::kLogLevelWarning, u"%s - Error inserting record in database",
                     u"MailStoreExchange::InsertMSDomainsInfo");
    return false;
  }
  return true;
}

// Has to run before the factory can use this maker for kExchange. The maker builds a new object at
// each call and hands its ownership over.
void RegisterExchangeMailStore() {
  mailstore::RegisterMailStoreMaker(mailstore::MailStoreType::kExchange,
                                    [](const mailstore::MailStoreEnvironment& environment) {
                                      return std::make_unique<MailStoreExchange>(environment);
                                    });
}

}  // namespace exchange
