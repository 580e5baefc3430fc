// The address refresh through the mail system's address list (embedded mail system) and
// the single-address lookup that adds one entry to the current list.
#include "exchange/gal/gal_test_support.h"
#include "mailstore/insert_throttle.h"

namespace {

using mailstore::MailStoreResult;
using mapi::AddressEntry;
using mapi::AddressKind;
using namespace std::chrono_literals;

// This is the server name expected for the fixture's mailboxes: the MAIL01 server's name followed
// by the private store suffix.
constexpr char kMailboxServer[] = "/o=Demo/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01/cn=Microsoft Private MDB";

// cn is read for the legacy name before it is moved into the alias. Moving it first would leave
// the legacy name without its last part.
AddressEntry Entry(AddressKind kind, std::u16string cn, std::u16string display_name, std::u16string smtp) {
  AddressEntry entry;
  entry.kind = kind;
  entry.legacy_dn = u"/o=Demo/ou=Site/cn=Recipients/cn=" + cn;
  entry.display_name = std::move(display_name);
  entry.smtp_address = std::move(smtp);
  entry.alias = std::move(cn);
  return entry;
}

class MapiRefresh : public gal_test::GalFixture {
 protected:
  // Of these three entries only Carl and the staff list can become rows. The third has an empty
  // address and is there to be passed over.
  void AddPartners() {
    ASSERT_EQ(ms_->AddAddressEntry(Entry(AddressKind::kContact, u"carl", u"Carl Contact", u"carl@partner.example")),
              mapi::S_OK);
    ASSERT_EQ(ms_->AddAddressEntry(Entry(AddressKind::kDistList, u"staff", u"All Staff", u"staff@demo.example")), mapi::S_OK);
    ASSERT_EQ(ms_->AddAddressEntry(Entry(AddressKind::kContact, u"nomail", u"No Mail", u"")), mapi::S_OK);
  }
};

TEST_F(MapiRefresh, MailUsersContactsAndListsBecomeRows) {
  AddPartners();
  // No directory is set up in this test, so the refresh reads the mail system's address list.
  ASSERT_EQ(NewStore()->RefreshAddressLookupEntries(), MailStoreResult::kSuccess);
  const std::string server = kMailboxServer;
  // Only mailboxes have a server name; the contact and the list carry a space there. Alice and Bob
  // are already in the mail system before AddPartners runs.
  EXPECT_EQ(Rows(1), (std::vector<std::string>{
                         "6|Alice Arden|/o=Demo/ou=Site/cn=Recipients/cn=alice|alice@demo.example|" + server + "| ",
                         "6|Bob Brandt|/o=Demo/ou=Site/cn=Recipients/cn=bob|bob@demo.example|" + server + "| ",
                         "7|Carl Contact|/o=Demo/ou=Site/cn=Recipients/cn=carl|carl@partner.example| | ",
                         "8|All Staff|/o=Demo/ou=Site/cn=Recipients/cn=staff|staff@demo.example| | ",
                     }));
  EXPECT_EQ(CompletedRun(), 1);
  EXPECT_TRUE(log().Contains("MailStoreExchange::RefreshGALUsingMAPI - Blank/empty SMTP mail address not inserted for "
                             "- No Mail."));
  // The five read are Alice, Bob and the three partners. The entry without an address is read but
  // not inserted, which leaves four.
  EXPECT_TRUE(log().Contains("MailStoreExchange::RefreshGALUsingMAPI - page 1 total read - 5 total inserted - 4"));
  EXPECT_FALSE(mailstore::IsAddressRefreshRunning());
}

TEST_F(MapiRefresh, ALongListIsReadAPageAtATimeAndALaterCallIsNotDue) {
  // All contacts are added in one transaction instead of 2,100 separate ones. The first failing
  // result ends the loop and is returned, so the surrounding assertion sees it.
  ASSERT_EQ(ms_->RunInTransaction([&] {
    for (int i = 0; i < 2100; ++i) {
      const std::u16string n = mapi::WideText(std::to_string(i));
      const mapi::HRESULT hr =
          ms_->AddAddressEntry(Entry(AddressKind::kContact, u"c" + n, u"Contact " + n, u"c" + n + u"@partner.example"));
      if (mapi::FAILED(hr)) return hr;
    }
    return mapi::S_OK;
  }),
            mapi::S_OK);
  ASSERT_EQ(NewStore()->RefreshAddressLookupEntries(), MailStoreResult::kSuccess);
  // The 2,100 contacts and the fixture's two mailboxes make 2,102 rows, enough for the list to
  // reach a third page.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM MsAddresses WHERE SequenceNumber = 1"), 2102);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM MsAddresses WHERE Type = 7"), 2100);
  EXPECT_TRUE(log().Contains("MailStoreExchange::RefreshGALUsingMAPI - page 3 total read - 2102 total inserted - 2102"));
  EXPECT_TRUE(log().Contains("MailStoreExchange::RefreshGALUsingMAPI - page 3 grand total read - 2102 grand total "
                             "inserted 2102"));

  // An hour short of a day, the refresh still reports success but does no work: the run number
  // stays at 1 and no row is added.
  clock_.Advance(23h);
  EXPECT_EQ(NewStore()->RefreshAddressLookupEntries(), MailStoreResult::kSuccess);
  EXPECT_TRUE(log().Contains("MailStoreExchange::RefreshAddressLookupEntries - Not time to refresh the MSAddresses "
                             "table for ExchangeUnifiedGAL."));
  EXPECT_EQ(CompletedRun(), 1);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM MsAddresses"), 2102);
}

TEST_F(MapiRefresh, WithoutTheMailSystemSessionThereIsNoRun) {
  mapi::MapiPtr<mapi::IProfAdmin> admin;
  ASSERT_EQ(mapi::MAPIAdminProfiles(0, admin.put()), mapi::S_OK);
  // Without this profile neither the full refresh nor the single lookup can open its session, so
  // both must fail.
  ASSERT_EQ(admin->DeleteProfile("QuilletServer", 0), mapi::S_OK);
  EXPECT_EQ(NewStore()->RefreshAddressLookupEntries(), MailStoreResult::kFailure);
  EXPECT_EQ(NewStore()->AddAddressLookupEntry(u"bob@demo.example"), MailStoreResult::kFailure);
  // Neither failed call may leave a domain record behind, although the table was empty when they
  // began.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM MsDomains"), 0);
}

TEST_F(MapiRefresh, ASingleAddressIsAddedOnlyForItsOneMailbox) {
  AddPartners();
  // A second mailbox whose address begins with alice's: resolution finds both.
  ASSERT_EQ(ms_->CreateMailbox({u"/o=Demo/ou=Site/cn=Recipients/cn=alice2", mapi_test::kServerDn, u"Alice Avery",
                                u"alice@demo.example.org", u"alice2"},
                               nullptr),
            mapi::S_OK);
  // A null log_line means that no message is checked for the case. The address with a tab and a
  // line feed shows that both are logged as spaces, which keeps the message on one line.
  struct Case {
    std::u16string address;
    MailStoreResult result;
    const char* log_line;
  } cases[] = {
      {u"bob@demo.example", MailStoreResult::kSuccess, nullptr},
      {u"ALICE@demo.example", MailStoreResult::kSuccess,
       "[MailStoreExchange::AddAddressLookupEntry] More than one Address Entry, found (2) for ALICE@demo.example"},
      {u"carl@partner.example", MailStoreResult::kNoAddressEntry, nullptr},  // a contact
      {u"staff@demo.example", MailStoreResult::kNoAddressEntry, nullptr},    // a list
      {u"nobody@demo.example", MailStoreResult::kNoAddressEntry,
       "[MailStoreExchange::AddAddressLookupEntry] No Address Entry, found (0) for nobody@demo.example"},
      {u"bob\t@demo\n.example", MailStoreResult::kNoAddressEntry,
       "No Address Entry, found (0) for bob @demo .example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mapi_test::Narrow(c.address));
    EXPECT_EQ(NewStore()->AddAddressLookupEntry(c.address), c.result);
    if (c.log_line != nullptr) {
      EXPECT_TRUE(log().Contains(c.log_line));
    }
  }
  const std::string server = kMailboxServer;
  // No refresh has run yet, so the added rows belong to sequence number 0. Alice's row holds the
  // address as her mailbox spells it, not the capitals that were asked for.
  EXPECT_EQ(Rows(0), (std::vector<std::string>{
                         "6|Alice Arden|/o=Demo/ou=Site/cn=Recipients/cn=alice|alice@demo.example|" + server + "| ",
                         "6|Bob Brandt|/o=Demo/ou=Site/cn=Recipients/cn=bob|bob@demo.example|" + server + "| ",
                     }));

  // More matches than the mail system resolves at once.
  ASSERT_EQ(ms_->SetSetting("anr.limit", "1"), mapi::S_OK);
  // With the limit at 1, Alice's two matches are too many to resolve. The result is then a
  // separate ambiguous code, not the one for an address that was not found, even though an exact
  // match exists.
  EXPECT_EQ(NewStore()->AddAddressLookupEntry(u"alice@demo.example"), MailStoreResult::kAmbiguousAddress);
}

TEST_F(MapiRefresh, AFailedInsertOfAnAddressTheListHoldsIsADuplicate) {
  ASSERT_EQ(ms_->CreateMailbox({u"/o=Demo/ou=Site/cn=Recipients/cn=poison", mapi_test::kServerDn, u"poison",
                                u"poison@demo.example", u"poison"},
                               nullptr),
            mapi::S_OK);
  // The insert is made to fail while the list is still empty, so there is no earlier row to
  // explain the failure and the call reports an error.
  ASSERT_TRUE(db_->PoisonRows(true));
  EXPECT_EQ(NewStore()->AddAddressLookupEntry(u"poison@demo.example"), MailStoreResult::kFailure);
  EXPECT_TRUE(log().Contains("MailStoreExchange::AddAddressLookupEntry - Error Occured inserting address info - "
                             "poison."));
  ASSERT_TRUE(db_->PoisonRows(false));
  // With inserts working again the same address goes in, which sets up the row that the next
  // failure will find.
  EXPECT_EQ(NewStore()->AddAddressLookupEntry(u"poison@demo.example"), MailStoreResult::kSuccess);
  ASSERT_TRUE(db_->PoisonRows(true));
  // The insert fails as it did at first, but the address is now in the list, so the call reports
  // success and logs a duplicate. The result depends on what the table holds, not on the insert
  // error alone.
  EXPECT_EQ(NewStore()->AddAddressLookupEntry(u"poison@demo.example"), MailStoreResult::kSuccess);
  EXPECT_TRUE(log().Contains("MailStoreExchange::AddAddressLookupEntry - Duplicate entry found.  Record not inserted "
                             "into the MSAddresses table - poison."));
  // Three calls leave one row: the first inserted nothing, the second added it and the third found
  // it there.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM MsAddresses"), 1);
}

}  // namespace
