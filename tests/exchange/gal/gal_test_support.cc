/*
 * Builds the surroundings an address refresh test runs in and reads back what a run left in the
 * database. One environment, made from the SQLite fixture and the test's own clock, is installed
 * for the process and also given to the stores that NewStore makes, so both work on the same data
 * and time. Rows and DomainTime query that same database directly. UseDirectory installs a
 * directory access that the fixture owns, and the LDIF helpers produce the entries for the server
 * behind it.
 */
#include "exchange/gal/gal_test_support.h"

#include <algorithm>

#include "common/utf.h"
#include "database/odbc_record.h"
#include "database/schema_names.h"
#include "mailstore/insert_throttle.h"
#include "platform/mapi/profiles.h"

namespace gal_test {

void GalFixture::SetUp() {
  db_ = std::make_unique<mailstore_test::DatabaseFixture>(database::DbmsType::kSqlite);
  MailFixture::SetUp();
  ASSERT_EQ(mapi::WriteProfile("QuilletServer", {mapi::WideText(path_), mapi_test::kAliceDn}), mapi::S_OK);
  environment_ = db_->environment();
  // The clock goes in before the environment is handed out, so that the process-wide environment
  // and the stores of NewStore get the fixture's clock.
  environment_.clock = &clock_;
  mailstore::SetMailStoreEnvironment(environment_);
  mailstore::ResetInsertThrottle();
}

void GalFixture::TearDown() {
  // The process was given a bare pointer to directory_, which dies with the fixture, so it is
  // withdrawn first.
  directory::SetProcessDirectory(nullptr);
  exchange::MailStoreExchange(environment_).Uninitialize();
  mailstore::ResetInsertThrottle();
}

std::unique_ptr<exchange::MailStoreExchange> GalFixture::NewStore() const {
  return std::make_unique<exchange::MailStoreExchange>(environment_);
}

std::vector<std::string> GalFixture::Rows(int run) {
  database::ODBCRecord record(db_->db());
  record.SetTable(database::schema::kMsAddresses);
  std::vector<std::int32_t> types;
  std::vector<std::u16string> names, keys, addresses, servers, locations;
  record.AddColumn(u"Type", &types, database::TypeTag::kInt32);
  record.AddColumn(u"DisplayName", &names, database::TypeTag::kWide);
  record.AddColumn(u"MailboxKey", &keys, database::TypeTag::kWide);
  record.AddColumn(u"MailboxSMTPAddress", &addresses, database::TypeTag::kWide);
  record.AddColumn(u"ServerName", &servers, database::TypeTag::kWide);
  record.AddColumn(u"MailboxLocation", &locations, database::TypeTag::kWide);
  record.AddIdentifier(u"SequenceNumber", run, database::TypeTag::kInt32);
  record.set_log_not_found(false);
  int count = 0;
  // A false return is accepted only with a count of 0, so a run without rows gives an empty list
  // and not a test failure.
  EXPECT_TRUE(record.FetchAll(count) || count == 0);
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < types.size(); ++i) {
    rows.push_back(std::to_string(types[i]) + "|" + vex::ToUtf8(names[i]) + "|" + vex::ToUtf8(keys[i]) + "|" +
                   vex::ToUtf8(addresses[i]) + "|" + vex::ToUtf8(servers[i]) + "|" + vex::ToUtf8(locations[i]));
  }
  // The query asks for no order; sorting lets a test compare with a fixed list.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::int64_t GalFixture::DomainTime(const char16_t* column) {
  database::ODBCRecord record(db_->db());
  record.SetTable(database::schema::kMsDomains);
  std::int64_t time = -1;
  record.AddColumn(column, &time, database::TypeTag::kTime);
  record.AddIdentifier(u"DomainName", std::u16string(exchange::kExchangeDomainName), database::TypeTag::kWide);
  bool found = false;
  // The domain row itself has to exist: a missing one fails the test here.
  EXPECT_TRUE(record.DoGetFirstValue(found) && found);
  return time;
}

void GalFixture::UseDirectory(const test_support::SlapdServer& server, bool for_refresh) {
  directory::DirectorySettings settings;
  settings.domain = server.socket_path();
  settings.connection.method = directory::BindMethod::kExternal;
  settings.use_for_refresh = for_refresh;
  directory_ = std::make_unique<directory::DirectoryAccess>(settings, true, clock_);
  directory::SetProcessDirectory(directory_.get());
}

std::string Recipient(const std::string& cn, const std::string& display_name, const std::string& mail,
                      const std::string& category, const std::string& legacy_dn, const std::string& home_mdb,
                      const std::string& home_server) {
  return test_support::ObjectLdif("cn=" + cn + ",ou=People,dc=demo,dc=example",
                                  {{"displayName", display_name},
                                   {"mail", mail},
                                   {"objectCategory", category},
                                   {"legacyExchangeDN", legacy_dn},
                                   {"homeMDB", home_mdb},
                                   {"msExchHomeServerName", home_server}});
}

// Goes in front of the Recipient entries, because an LDAP entry needs its parent: ou=People comes
// before the recipients, and CN=Configuration before the store.
std::string DirectoryBase() {
  return test_support::ObjectLdif("ou=People,dc=demo,dc=example", {}) +
         test_support::ObjectLdif("CN=Configuration,DC=demo,DC=example", {}) +
         test_support::ObjectLdif(kStoreDn, {{"distinguishedName", kStoreDn}, {"legacyExchangeDN", kStoreLegacyDn}});
}

}  // namespace gal_test
