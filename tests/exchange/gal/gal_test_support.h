// The fixture of the address refresh tests: the embedded mail system with the service's
// profile (the session the mail store logs on with), the configuration database in
// SQLite, a clock of the test's own, and what the tests read back: the MsAddresses rows
// of a run and the domain row.
#pragma once

// The MAPI headers before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro
// and ULONG as a type of its own.
#include "exchange/mail_store_exchange.h"
#include "platform/mapi/mapi_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include "ldap/directory_access.h"
#include "mailstore/mailstore_test_support.h"
#include "test_support/fake_clock.h"
#include "test_support/slapd_server.h"

namespace gal_test {

// A fake clock that calls `on_sleep` with the number of each Sleep: the insert throttle
// sleeps once per batch of rows, so a test can act at a given point of a run.
class SleepHookClock : public test_support::FakeClock {
 public:
  void Sleep(std::chrono::milliseconds duration) override {
    FakeClock::Sleep(duration);
    if (on_sleep) on_sleep(sleeps());
  }
  std::function<void(int)> on_sleep;
};

class GalFixture : public mapi_test::MailFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<exchange::MailStoreExchange> NewStore() const;
  // The rows of run `run` as "type|display name|mailbox key|SMTP address|server name|location",
  // sorted.
  std::vector<std::string> Rows(int run);
  std::int64_t Count(const std::u16string& query) { return db_->Number(query); }
  // LastAddressRefreshCompleteSequenceNumber, LastAddressRefreshStartTime and
  // LastAddressRefreshCompleteTime of the mail system's domain row (-1: none).
  std::int64_t CompletedRun() { return Count(u"SELECT LastAddressRefreshCompleteSequenceNumber FROM MsDomains"); }
  std::int64_t StartTime() { return DomainTime(u"LastAddressRefreshStartTime"); }
  std::int64_t CompletionTime() { return DomainTime(u"LastAddressRefreshCompleteTime"); }
  std::int64_t DomainTime(const char16_t* column);

  // A directory access over the server's local socket (External bind), used by the refresh.
  void UseDirectory(const test_support::SlapdServer& server, bool for_refresh = true);
  dbtest::LogFile& log() { return db_->log(); }

  std::unique_ptr<mailstore_test::DatabaseFixture> db_;
  SleepHookClock clock_;
  mailstore::MailStoreEnvironment environment_;
  std::unique_ptr<directory::DirectoryAccess> directory_;
};

// LDIF of one recipient of the directory under ou=People (the attributes left empty are
// left out).
std::string Recipient(const std::string& cn, const std::string& display_name, const std::string& mail,
                      const std::string& category, const std::string& legacy_dn, const std::string& home_mdb = {},
                      const std::string& home_server = {});
inline constexpr char kPersonCategory[] = "CN=Person,CN=Schema,CN=Configuration,DC=demo,DC=example";
inline constexpr char kGroupCategory[] = "CN=Group,CN=Schema,CN=Configuration,DC=demo,DC=example";
// The containers and one mailbox store ("Store 1", with its mail system name kStoreLegacyDn).
std::string DirectoryBase();
inline constexpr char kStoreDn[] = "CN=Store 1,CN=Configuration,DC=demo,DC=example";
inline constexpr char kStoreLegacyDn[] = "/o=Demo/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01/cn=Store 1";

}  // namespace gal_test
