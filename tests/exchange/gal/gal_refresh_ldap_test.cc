// The address refresh through the directory, against a slapd with the service's schema:
// which entries become which rows, a list of several pages written whole, a run without
// a usable entry, and a directory that goes away in the middle of a run.
#include "exchange/gal/gal_test_support.h"

#include <fstream>
#include <iterator>

#include "mailstore/insert_throttle.h"
#include "platform/mapi/embedded/mail_system_json.h"

namespace {

using gal_test::Recipient;
using mailstore::MailStoreResult;
using namespace std::chrono_literals;

constexpr char kRecipients[] = "/o=Demo/ou=Site/cn=Recipients/cn=";

std::string Legacy(const std::string& cn) { return kRecipients + cn; }

// Numbers run from 0 to count - 1, so People(2500) ends with user2499. No home store is passed,
// which is why the rows made from these entries carry a space as their server name.
std::string People(int count) {
  std::string ldif;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ldif += Recipient("user" + n, "User " + n, "user" + n + "@demo.example", gal_test::kPersonCategory,
                      Legacy("user" + n));
  }
  return ldif;
}

// The server is idle until Start is called, so a test that uses it has to do that before its first
// refresh.
class LdapRefresh : public gal_test::GalFixture {
 protected:
  // The base entries go in front of the test's own, because a directory needs the parents before
  // their children. A fatal assertion leaves only this function, so a server that did not start is
  // never handed to UseDirectory.
  void Start(const std::string& entries) {
    ASSERT_TRUE(server_.Start(gal_test::DirectoryBase() + entries)) << server_.error();
    UseDirectory(server_);
  }

  test_support::SlapdServer server_;
};

TEST_F(LdapRefresh, EachEntryBecomesTheRowItsAttributesCallFor) {
  // Ten entries cover the ways a row is built or refused. Ann and Ben share a store that exists,
  // Cara and Dan name one that does not, and the last five each miss something a row needs or have
  // the wrong category.
  Start(Recipient("ann", "Ann Archer", "ann@demo.example", gal_test::kPersonCategory, Legacy("ann"),
                  gal_test::kStoreDn) +
        Recipient("ben", "Ben Baker", "ben@demo.example", "cn=person,cn=Schema,cn=Configuration,dc=demo,dc=example",
                  Legacy("ben"), gal_test::kStoreDn, "/o=Demo/ou=Site/cn=Configuration/cn=Servers/cn=MAIL09") +
        Recipient("sales", "Sales", "sales@demo.example", gal_test::kGroupCategory, Legacy("sales")) +
        Recipient("cara", "Cara Cole", "cara@demo.example", gal_test::kPersonCategory, Legacy("cara"),
                  "CN=Gone Store,CN=Configuration,DC=demo,DC=example",
                  "/o=Demo/ou=Site/cn=Configuration/cn=Servers/cn=MAIL02") +
        Recipient("dan", "Dan Dale", "dan@demo.example", gal_test::kPersonCategory, Legacy("dan"),
                  "CN=Gone Store,CN=Configuration,DC=demo,DC=example") +
        Recipient("noname", "", "noname@demo.example", gal_test::kPersonCategory, Legacy("noname")) +
        Recipient("pc01", "PC01", "pc01@demo.example", "CN=Computer,CN=Schema,CN=Configuration,DC=demo,DC=example",
                  Legacy("pc01")) +
        Recipient("nocat", "No Category", "nocat@demo.example", "", Legacy("nocat")) +
        Recipient("nokey", "No Key", "nokey@demo.example", gal_test::kPersonCategory, "", gal_test::kStoreDn) +
        Recipient("nomail", "No Mail", "", gal_test::kPersonCategory, Legacy("nomail")));

  auto store = NewStore();
  ASSERT_EQ(store->RefreshAddressLookupEntries(), MailStoreResult::kSuccess);
  const std::string store_legacy = gal_test::kStoreLegacyDn;
  // The first five fields of a row are type, display name, mailbox key, address and server name.
  // Ben's store outranks his MAIL09 server, Cara falls back to MAIL02 with the store suffix, and
  // Dan, with neither, gets a space.
  EXPECT_EQ(Rows(1), (std::vector<std::string>{
                         "6|Ann Archer|" + Legacy("ann") + "|ann@demo.example|" + store_legacy + "| ",
                         "6|Ben Baker|" + Legacy("ben") + "|ben@demo.example|" + store_legacy + "| ",
                         "6|Cara Cole|" + Legacy("cara") +
                             "|cara@demo.example|/o=Demo/ou=Site/cn=Configuration/cn=Servers/cn=MAIL02/cn=Microsoft "
                             "Private MDB| ",
                         "6|Dan Dale|" + Legacy("dan") + "|dan@demo.example| | ",
                         "8|Sales|" + Legacy("sales") + "|sales@demo.example| | ",
                     }));
  EXPECT_EQ(CompletedRun(), 1);
  EXPECT_TRUE(log().Contains("MailStoreExchange::GetScanGalPropsWithLDAP - Entry with a home store but without "
                             "legacyExchangeDN passed over - No Key."));
  // Only entries that became rows count as inserted: Ann, Ben, Sales, Cara and Dan make the five.
  EXPECT_TRUE(log().Contains("MailStoreExchange::GetScanGalPropsWithLDAP - page 1 grand total read - 9 grand total "
                             "inserted 5"));
  // The lost store is asked for by each of its recipients; the store that exists only once.
  EXPECT_EQ(log().Count("SCS::LoadHomeMDB - ldap_search_st failed with 32, 32."), 2u);
}

TEST_F(LdapRefresh, ARunWithoutAUsableEntryIsUndone) {
  // The directory answers normally here, but one entry lacks a display name and the other is a
  // computer, so nothing can be inserted.
  Start(Recipient("noname", "", "noname@demo.example", gal_test::kPersonCategory, Legacy("noname")) +
        Recipient("pc01", "PC01", "pc01@demo.example", "CN=Computer,CN=Schema,CN=Configuration,DC=demo,DC=example",
                  Legacy("pc01")));
  auto store = NewStore();
  EXPECT_EQ(store->RefreshAddressLookupEntries(), MailStoreResult::kFailure);
  // A failed first run leaves the run number and the start time at 0, as if it had not begun.
  EXPECT_EQ(CompletedRun(), 0);
  EXPECT_EQ(StartTime(), 0);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM MsAddresses"), 0);
  // The running mark has to be cleared on failure too, or it would still report a refresh under
  // way after the call has returned.
  EXPECT_FALSE(mailstore::IsAddressRefreshRunning());

  // Nor does a directory that cannot be bound give a run.
  directory::DirectorySettings settings = directory_->settings();
  // The path lies in the server's own folder but names a socket that is not there, so the bind
  // fails without any outside host being involved.
  settings.domain = server_.folder() + "/no-such-socket";
  directory::DirectoryAccess unreachable(settings, true, clock_);
  directory::SetProcessDirectory(&unreachable);
  // More than a day passes so that the refresh cannot be skipped as not yet due. A skipped run
  // would report success and hide the failed bind.
  clock_.Advance(25h);
  EXPECT_EQ(NewStore()->RefreshAddressLookupEntries(), MailStoreResult::kFailure);
  EXPECT_TRUE(log().Contains("LDAP: Bind failed"));
  EXPECT_EQ(CompletedRun(), 0);
}

TEST_F(LdapRefresh, AListOfSeveralPagesIsWrittenWholeOnceADay) {
  // 2,500 entries need three pages, the last only partly filled, so both the step from page to
  // page and the short final page are exercised.
  Start(People(2500));
  ASSERT_EQ(NewStore()->RefreshAddressLookupEntries(), MailStoreResult::kSuccess);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM MsAddresses WHERE SequenceNumber = 1 AND Type = 6"), 2500);
  // The total alone could hide one entry written twice and another lost at a page boundary.
  // Counting distinct addresses rules that out.
  EXPECT_EQ(Count(u"SELECT COUNT(DISTINCT MailboxSMTPAddress) FROM MsAddresses"), 2500);
  // user2499 is the last entry generated, and its row shows the values stored when no home store
  // or server is known: single spaces for the names, but NULL for Unid.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM MsAddresses WHERE MailboxKey = '/o=Demo/ou=Site/cn=Recipients/cn=user2499' "
                  u"AND DisplayName = 'User 2499' AND ServerName = ' ' AND MailboxLocation = ' ' AND Unid IS NULL"),
            1);
  EXPECT_TRUE(log().Contains("MailStoreExchange::GetScanGalPropsWithLDAP - page 3 grand total read - 2500 grand "
                             "total inserted 2500"));
  EXPECT_EQ(CompletedRun(), 1);

  // The next run is due a day later; until then nothing is touched.
  clock_.Advance(23h);
  // The count is taken after the first run, so an unchanged value later proves that the skipped
  // run opened no new connection to the directory.
  const std::size_t binds = log().Count("LDAP: Create");
  // A run that is not due counts as success, so the caller cannot tell it from a completed one by
  // the result. The log line and the unchanged run number make the difference visible.
  EXPECT_EQ(NewStore()->RefreshAddressLookupEntries(), MailStoreResult::kSuccess);
  EXPECT_TRUE(log().Contains("MailStoreExchange::RefreshAddressLookupEntries - Not time to refresh the MSAddresses "
                             "table for ExchangeUnifiedGAL."));
  EXPECT_EQ(CompletedRun(), 1);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM MsAddresses"), 2500);
  EXPECT_EQ(log().Count("LDAP: Create"), binds);
}

TEST_F(LdapRefresh, ADirectoryThatStopsInTheMiddleOfARunLeavesNoneOfItsRows) {
  Start(People(2500));
  // The pause turns the clock's sleeps into a measure of progress, which lets the test stop the
  // server at a known row.
  mailstore::SetInsertPause(1);  // one sleep of the clock per batch of 20 rows
  ASSERT_EQ(NewStore()->RefreshAddressLookupEntries(), MailStoreResult::kSuccess);
  // The first run's completion time is kept because the failed second run must bring the start
  // time back to it.
  const std::int64_t completed = CompletionTime();
  ASSERT_GT(completed, 0);

  clock_.Advance(25h);
  // The first run slept as well, so the second run's batches are counted from this mark: 60 sleeps
  // of 20 rows make 1,200.
  const int first_sleep = clock_.sleeps();
  clock_.on_sleep = [&](int sleeps) {
    // Testing for equality makes the kill happen once, although the callback runs on each sleep.
    if (sleeps == first_sleep + 60) {  // 1,200 rows into the second run: its second page
      EXPECT_TRUE(server_.Kill());
    }
  };
  EXPECT_EQ(NewStore()->RefreshAddressLookupEntries(), MailStoreResult::kFailure);
  // The callback refers to local variables of this test, so it is removed before they go out of
  // scope.
  clock_.on_sleep = nullptr;
  EXPECT_TRUE(log().Contains("MailStoreExchange::GetScanGalPropsWithLDAP - The directory search ended before its "
                             "last page"));
  // Rows of the second run had already been inserted when the server stopped, so they must be
  // taken out again, while the 2,500 rows of the first list stay in use.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM MsAddresses WHERE SequenceNumber = 2"), 0);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM MsAddresses WHERE SequenceNumber = 1"), 2500);
  EXPECT_EQ(CompletedRun(), 1);
  EXPECT_EQ(StartTime(), completed);
  EXPECT_FALSE(mailstore::IsAddressRefreshRunning());
}

TEST_F(LdapRefresh, TheDemoDirectoryListsTheDemoMailSystemsRecipients) {
  const std::string demo = std::string(QUILLET_SOURCE_DIR) + "/packaging/demo/";
  std::ifstream json_file(demo + "demo-org.json"), ldif_file(demo + "demo-directory.ldif");
  // The extra parentheses around the first iterator keep the line from being read as a function
  // declaration.
  const std::string json((std::istreambuf_iterator<char>(json_file)), std::istreambuf_iterator<char>());
  const std::string ldif((std::istreambuf_iterator<char>(ldif_file)), std::istreambuf_iterator<char>());
  std::string error;
  ASSERT_EQ(mapi::ImportMailSystemJson(*ms_, json, &error), mapi::S_OK) << error;
  // The demo file brings its own base entries, so it gets a separate server. Start would put the
  // fixture's base in front of it.
  test_support::SlapdServer demo_directory;
  ASSERT_TRUE(demo_directory.Start(ldif)) << demo_directory.error();

  // Through the mail system; the directory knows no contact type and no fax-only entry.
  ASSERT_EQ(NewStore()->RefreshAddressLookupEntries(), MailStoreResult::kSuccess);
  std::vector<std::string> expected;
  for (std::string row : Rows(1)) {
    // The fixture's own recipients live under /o=Demo/ and are unknown to the demo directory, so
    // they are dropped from the expected rows.
    if (row.find("/o=Demo Organisation/") == std::string::npos) continue;
    // The mail system marks a contact as 7, but the directory lists the same entry as a person,
    // type 6.
    if (row.front() == '7') row.front() = '6';
    expected.push_back(row);
  }
  // The fixed count keeps the comparison from passing on two empty lists.
  ASSERT_EQ(expected.size(), 8u);
  // Changing a leading 7 to 6 can move a row ahead of others, so the order has to be restored
  // before the lists are compared.
  std::sort(expected.begin(), expected.end());

  UseDirectory(demo_directory);
  clock_.Advance(25h);
  ASSERT_EQ(NewStore()->RefreshAddressLookupEntries(), MailStoreResult::kSuccess);
  // The second run writes its rows under sequence number 2, so this reads only what came from the
  // directory.
  EXPECT_EQ(Rows(2), expected);
}

}  // namespace
