// The domain and address tables on the embedded SQLite database and on PostgreSQL:
// creating the domain row, claiming, committing and undoing runs between instances,
// abandoned runs, triggering, the batches of 20 and the insert throttle.
// The fixture first: it brings the MAPI headers in before the ODBC ones.
#include "mailstore/mailstore_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/utf.h"
#include "database/odbc_record.h"
#include "database/schema_names.h"
#include "database/sql_dialect.h"
#include "mailstore/insert_throttle.h"

namespace mailstore_test {
namespace {

using database::DbmsType;
using database::ODBCRecord;
using database::TypeTag;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace schema = database::schema;

// In seconds, and equal to the 24-hour interval a new domain row starts with.
constexpr std::int64_t kDay = 86400;

// Runs each test against both kinds of database. Time comes from the fixture's clock, which the
// tests set or advance themselves, so limits can be checked to the second.
class AddressTables : public ::testing::TestWithParam<DbmsType> {
 protected:
  AddressTables() : f_(GetParam()) {}
  // The pause is set through free functions and not on a store, so it would otherwise carry over
  // into the next test.
  ~AddressTables() override { mailstore::ResetInsertThrottle(); }

  std::int64_t Now() { return f_.clock().UnixSeconds(); }
  void SetNow(std::int64_t seconds) { f_.clock().SetUnixSeconds(seconds); }
  std::int64_t Rows(int run) {
    return f_.Number(u"SELECT COUNT(*) FROM MsAddresses WHERE SequenceNumber = " + vex::ToUtf16(std::to_string(run)));
  }
  std::int64_t AllRows() { return f_.Number(u"SELECT COUNT(*) FROM MsAddresses"); }
  // Writes `count` rows of the store's current run (keys "<prefix><n>").
  void WriteRows(mailstore::MailStore& store, int count, const std::u16string& prefix = u"key") {
    // Clears anything still queued, so the rows sent are exactly those added here.
    // FinishAddressLookupInfoUpdate then sends the last batch, which may hold fewer than 20.
    store.ResetAddressLookupBatch();
    for (int i = 0; i < count; ++i) {
      // Two letters keep the keys distinct up to 676 rows: 0 gives "Aa", 25 gives "Za", 26 gives
      // "Ab". Tests look up "keyAa" as the first row.
      const std::u16string n = prefix + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                               std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
      const std::uint8_t unid[] = {1, 2, static_cast<std::uint8_t>(i)};
      ASSERT_TRUE(store.AddAddressLookupInfo(0, u"Name " + n, n, n + u"@example.org", u"MAIL01",
                                             u"/o=Org/cn=MAIL01", unid));
    }
    ASSERT_TRUE(store.FinishAddressLookupInfoUpdate());
  }
  // A claimed and numbered run.
  std::unique_ptr<exchange::MailStoreExchange> Claim() {
    auto store = f_.NewStore();
    // This call does more than ask: when the domain is due it also takes the claim by writing the
    // start time, so a second instance then gets false. It is an EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    EXPECT_TRUE(store->IsAddressRefreshDue());
    // Moves from the last committed number to the next, the one this run's rows are stored under.
    // A new domain goes from 0 to 1.
    store->RaiseRunNumber();
    return store;
  }
  void AddDomain(const std::u16string& name, std::int64_t start, std::int64_t completion, std::int32_t mean) {
    ODBCRecord r(f_.db());
    r.SetTable(schema::kMsDomains);
    r.AddValue(u"DomainName", name, TypeTag::kWide);
    r.AddValue(u"LastAddressRefreshStartTime", start, TypeTag::kTime);
    r.AddValue(u"LastAddressRefreshCompleteTime", completion, TypeTag::kTime);
    r.AddValue(u"MeanRefreshDuration", mean, TypeTag::kInt32);
    ASSERT_TRUE(r.DoCreateRecord());
  }
  // Overwrites the domain's row by name alone, whatever its version stamp, to put it into a chosen
  // state without a run.
  void SetDomain(std::int64_t start, std::int64_t completion, std::int32_t mean, std::int32_t interval_hours) {
    ODBCRecord r(f_.db());
    r.SetTable(schema::kMsDomains);
    r.AddValue(u"LastAddressRefreshStartTime", start, TypeTag::kTime);
    r.AddValue(u"LastAddressRefreshCompleteTime", completion, TypeTag::kTime);
    r.AddValue(u"MeanRefreshDuration", mean, TypeTag::kInt32);
    r.AddValue(u"AddressRefreshIntervalHours", interval_hours, TypeTag::kInt32);
    r.AddIdentifier(u"DomainName", std::u16string(exchange::kExchangeDomainName), TypeTag::kWide);
    ASSERT_TRUE(r.DoSetValue());
  }
  std::int64_t StartTime(const std::u16string& name) {
    ODBCRecord r(f_.db());
    r.SetTable(schema::kMsDomains);
    // Returned if the row is missing, and distinct from 0, which is what a triggered domain holds.
    std::int64_t start = -2;
    r.AddColumn(u"LastAddressRefreshStartTime", &start, TypeTag::kTime);
    r.AddIdentifier(u"DomainName", name, TypeTag::kWide);
    bool found = false;
    EXPECT_TRUE(r.DoGetFirstValue(found) && found);
    return start;
  }

  DatabaseFixture f_;
};

TEST_P(AddressTables, ANewDomainGetsItsRowAndIsDueAtOnce) {
  auto store = f_.NewStore();
  ASSERT_TRUE(store->IsAddressRefreshDue());
  const mailstore::DomainState& d = store->domain();
  EXPECT_GT(d.domain_id, 0);
  EXPECT_EQ(d.interval_hours, 24);
  EXPECT_EQ(d.run_number, 0);
  EXPECT_EQ(d.mean_duration, 0);
  // The claim has already been written: the start time is now, although no run has completed.
  EXPECT_EQ(d.start_time, Now());
  EXPECT_GT(d.version_stamp.Size(), 0u);
  EXPECT_EQ(f_.Number(u"SELECT COUNT(*) FROM MsDomains"), 1);
  EXPECT_TRUE(f_.log().Contains("MailStore::GetMSDomainsInfo - Requested Domain - ExchangeUnifiedGAL info does not "
                                "currently exist.  It will be inserted"));
  // The run goes on: nobody else is due, and no second row is made.
  f_.clock().Advance(seconds(30));
  EXPECT_FALSE(f_.NewStore()->IsAddressRefreshDue());
  EXPECT_EQ(f_.Number(u"SELECT COUNT(*) FROM MsDomains"), 1);
}

TEST_P(AddressTables, DueAgainOnceTheIntervalHasPassedSinceTheCompletion) {
  auto run = Claim();
  f_.clock().Advance(seconds(100));
  const std::int64_t completed = Now();
  ASSERT_TRUE(run->UpdateMSDomainsInfo(false));
  EXPECT_EQ(run->domain().completion_time, completed);
  // The first duration is taken as it stands; averaging it with the initial 0 would give 50.
  EXPECT_EQ(run->domain().mean_duration, 100);
  EXPECT_EQ(f_.Number(u"SELECT LastAddressRefreshCompleteSequenceNumber FROM MsDomains"), 1);
  EXPECT_EQ(f_.Number(u"SELECT MeanRefreshDuration FROM MsDomains"), 100);

  // One second short of the interval is too early; exactly 86400 seconds after the completion is
  // enough.
  SetNow(completed + kDay - 1);
  EXPECT_FALSE(f_.NewStore()->IsAddressRefreshDue());
  SetNow(completed + kDay);
  auto next = f_.NewStore();
  EXPECT_TRUE(next->IsAddressRefreshDue());
  // A run started after the completion: not due for anyone else.
  SetNow(completed + kDay + 3600);
  EXPECT_FALSE(f_.NewStore()->IsAddressRefreshDue());
}

TEST_P(AddressTables, ACommitAfterAnotherInstanceCommittedTheSameRunFails) {
  auto first = Claim();
  auto second = f_.NewStore();
  ASSERT_TRUE(second->LoadDomainName());
  // Reads the row without claiming it, so both instances hold the same state and both raise their
  // number to 1. The first commit changes the row, and the second must then be refused.
  ASSERT_TRUE(second->GetMSDomainsInfo());
  second->RaiseRunNumber();
  EXPECT_TRUE(first->UpdateMSDomainsInfo(false));
  EXPECT_FALSE(second->UpdateMSDomainsInfo(false));
  EXPECT_TRUE(f_.log().Contains("MailStore::UpdateMSDomainsInfo - Error updating msdomain record in database"));
  EXPECT_EQ(f_.Number(u"SELECT LastAddressRefreshCompleteSequenceNumber FROM MsDomains"), 1);
}

TEST_P(AddressTables, AFailedRunDeletesExactlyItsRowsAndPutsTheStartTimeBack) {
  auto first = Claim();
  WriteRows(*first, 3);
  f_.clock().Advance(seconds(50));
  const std::int64_t completed = Now();
  ASSERT_TRUE(first->UpdateMSDomainsInfo(false));

  SetNow(completed + kDay);
  auto failing = Claim();
  WriteRows(*failing, 5);
  ASSERT_EQ(Rows(2), 5);
  // True means undo: the rows of run 2 go, those of the committed run 1 stay. The start time goes
  // back to the last completion, so the domain no longer looks as if it were running and can be
  // claimed again at once.
  EXPECT_TRUE(failing->UpdateMSDomainsInfo(true));
  EXPECT_EQ(Rows(1), 3);
  EXPECT_EQ(Rows(2), 0);
  EXPECT_EQ(StartTime(exchange::kExchangeDomainName), completed);

  // An undo with a version stamp from before another instance's claim touches nothing.
  auto live = Claim();
  WriteRows(*live, 2);
  // The failed run and the live one both have number 2, since neither was committed, so the number
  // alone could not protect the live rows. The call still returns true although it changes
  // nothing.
  EXPECT_TRUE(failing->UpdateMSDomainsInfo(true));
  EXPECT_EQ(Rows(2), 2);
  EXPECT_EQ(StartTime(exchange::kExchangeDomainName), Now());
}

TEST_P(AddressTables, TriggerLeavesOnlyRunsThatMayStillGoOn) {
  const std::int64_t now = Now();
  AddDomain(u"RunningMean200", now - 600, now - kDay, 200);
  AddDomain(u"RunningMean199", now - 600, now - kDay, 199);
  AddDomain(u"Idle", now - 1000, now - 900, 200);
  EXPECT_TRUE(f_.NewStore()->TriggerAddressLookupForAllDomains());
  // A run may go on for up to three mean durations: 3 * 200 = 600 seconds is just within the
  // limit, while 3 * 199 = 597 is past it, and that start time is set to 0. The idle domain
  // completed after its start, so it is reset as well.
  EXPECT_EQ(StartTime(u"RunningMean200"), now - 600);
  EXPECT_EQ(StartTime(u"RunningMean199"), 0);
  EXPECT_EQ(StartTime(u"Idle"), 0);
}

TEST_P(AddressTables, RowsGoTwentyToAStatementAndAnEmptyIdentifierIsNull) {
  auto run = Claim();
  run->ResetAddressLookupBatch();
  for (int i = 0; i < 45; ++i) {
    const std::u16string key = u"/o=Org/cn=user" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    const std::uint8_t unid[] = {static_cast<std::uint8_t>(i), 0xFF};
    // The eighth entry has an empty identifier, which must arrive in the table as NULL and not as
    // an empty value.
    ASSERT_TRUE(run->AddAddressLookupInfo(0, u"User", key, u"user@example.org", u"MAIL01", u"/o=Org/cn=MAIL01",
                                          i == 7 ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(unid)));
    // Looks at both sides of a batch's edge: after 19 entries nothing has been sent, after 20 and
    // 40 the table holds exactly that many. The last 5 of the 45 wait for the closing call.
    if (i == 18 || i == 19 || i == 39) {
      EXPECT_EQ(AllRows(), i == 18 ? 0 : i + 1) << "after entry " << i + 1;
    }
  }
  EXPECT_EQ(AllRows(), 40);
  EXPECT_EQ(run->batch().rows(), 5);
  ASSERT_TRUE(run->FinishAddressLookupInfoUpdate());
  EXPECT_EQ(AllRows(), 45);
  EXPECT_EQ(Rows(1), 45);
  EXPECT_EQ(f_.Number(u"SELECT COUNT(*) FROM MsAddresses WHERE Unid IS NULL"), 1);
  EXPECT_EQ(run->batch().rows(), 0);
  // Sending puts the batch back to its opening text, ready for the next rows.
  EXPECT_EQ(run->batch().text(), u"SET NOCOUNT ON; ");
  EXPECT_TRUE(run->FinishAddressLookupInfoUpdate());  // nothing left to send
}

TEST_P(AddressTables, AFailedBatchLeavesNoneOfItsRowsAndTheRunGoesOn) {
  ASSERT_TRUE(f_.PoisonRows(true));
  auto run = Claim();
  run->ResetAddressLookupBatch();
  for (int i = 0; i < 20; ++i) {
    const std::u16string key(1, static_cast<char16_t>(u'A' + i));
    // Entries are only queued until the twentieth sends the statement, so the bad one at index 13
    // is added without complaint and the failure shows at index 19.
    const bool added = run->AddAddressLookupInfo(0, i == 13 ? u"poison" : u"User", key, u"u@example.org", u"MAIL01",
                                                 u"/o=Org", {});
    EXPECT_EQ(added, i < 19);
  }
  EXPECT_EQ(AllRows(), 0);
  EXPECT_EQ(run->batch().rows(), 0);  // dropped all the same
  EXPECT_TRUE(f_.log().Contains("MailStore::FinishAddressLookupInfoUpdate - Error adding record to database by "
                                "DoSetValue"));
  // The same run takes new rows afterwards, which shows that the dropped batch leaves nothing
  // behind to spoil the next one.
  WriteRows(*run, 3, u"next");
  EXPECT_EQ(f_.Number(u"SELECT COUNT(*) FROM MsAddresses WHERE MailboxKey LIKE 'next%'"), 3);
  EXPECT_TRUE(f_.PoisonRows(false));
}

TEST_P(AddressTables, TheThrottlePausesBetweenBatchesOnTheClock) {
  mailstore::SetInsertPause(mailstore::InsertPauseFor(10, 1));
  ASSERT_EQ(mailstore::InsertPause(), 2000);
  auto run = Claim();
  WriteRows(*run, 20);
  EXPECT_EQ(f_.clock().sleeps(), 0);  // the first batch waits for nobody
  // The second batch follows at once and so waits the full 2000 ms.
  WriteRows(*run, 20, u"second");
  EXPECT_EQ(f_.clock().sleeps(), 1);
  EXPECT_EQ(f_.clock().slept(), milliseconds(2000));
  // More than the pause has passed by itself, so the third batch does not sleep.
  f_.clock().Advance(milliseconds(2500));
  WriteRows(*run, 5, u"third");
  EXPECT_EQ(f_.clock().slept(), milliseconds(2000));
  f_.clock().Advance(milliseconds(500));
  WriteRows(*run, 5, u"fourth");
  // 500 ms have passed since the third batch, so the fourth sleeps the other 1500: 2000 + 1500 =
  // 3500. Batches of 5 rows are paced like full ones.
  EXPECT_EQ(f_.clock().slept(), milliseconds(3500));
  EXPECT_EQ(AllRows(), 50);
}

TEST_P(AddressTables, FindAddressLookupRowLooksOnlyAtTheCurrentRun) {
  auto first = Claim();
  WriteRows(*first, 2, u"key");
  EXPECT_TRUE(first->FindAddressLookupRow(u"keyAa"));
  EXPECT_FALSE(first->FindAddressLookupRow(u"keyZz"));
  ASSERT_TRUE(first->UpdateMSDomainsInfo(false));
  SetNow(Now() + kDay);
  auto second = Claim();
  // The row is still in the table under run 1, but this store is on run 2, which has no rows yet.
  EXPECT_FALSE(second->FindAddressLookupRow(u"keyAa"));
}

TEST_P(AddressTables, AnAbandonedRunIsRecoveredAndALiveOneLeftAlone) {
  const std::int64_t started = Now();
  {
    // Destroying the store neither commits nor undoes, so the 25 rows and the start time stay
    // behind as after a crash.
    auto dead = Claim();
    WriteRows(*dead, 25);
  }  // its process died: no commit, no undo
  // An hour is within the 24-hour interval, so the run may still be alive and its rows must not be
  // touched.
  SetNow(started + 3600);
  EXPECT_FALSE(f_.NewStore()->IsAddressRefreshDue());
  EXPECT_EQ(Rows(1), 25);

  SetNow(started + kDay + 1);
  auto recovered = Claim();
  // Taking over deletes the dead run's rows. The new run gets number 1 again, as nothing was
  // committed, and would otherwise share that number with them.
  EXPECT_EQ(Rows(1), 0);
  EXPECT_EQ(recovered->domain().start_time, Now());
  EXPECT_TRUE(f_.log().Contains("is taken as abandoned"));
  WriteRows(*recovered, 3);
  SetNow(Now() + 60);
  EXPECT_FALSE(f_.NewStore()->IsAddressRefreshDue());
  EXPECT_EQ(Rows(1), 3);
  ASSERT_TRUE(recovered->UpdateMSDomainsInfo(false));
  EXPECT_TRUE(recovered->FindAddressLookupRow(u"keyAa"));

  // A run is abandoned only past three mean durations and the interval both.
  struct Case {
    std::int64_t running_for;
    std::int32_t mean;
    std::int32_t interval_hours;
    bool due;
  };
  // With mean 2000 and a 1-hour interval, 3601 seconds is past the interval but not past 3 * 2000
  // = 6000; 6001 is past both. With mean 0 the interval alone decides, and exactly one day is not
  // yet past it.
  const Case cases[] = {{3601, 2000, 1, false}, {6001, 2000, 1, true}, {kDay, 0, 24, false}, {kDay + 1, 0, 24, true}};
  for (const Case& c : cases) {
    // A completion ten days back lies before each start, so the domain counts as running and the
    // result rests on the abandonment rule. Rewriting the row also wipes out the claim made by a
    // case that was due.
    SetDomain(Now() - c.running_for, Now() - 10 * kDay, c.mean, c.interval_hours);
    EXPECT_EQ(f_.NewStore()->IsAddressRefreshDue(), c.due) << c.running_for << " s, mean " << c.mean;
  }
}

TEST_P(AddressTables, ADomainMadeDueAfterADeadRunStartsWithoutItsRows) {
  {
    auto dead = Claim();
    WriteRows(*dead, 25);
  }  // its process died; the operator asks for a refresh soon after
  SetNow(Now() + 60);
  // No run has completed, so the mean is 0 and 60 seconds is already past three times that. The
  // trigger therefore resets the start time, and the next claim need not wait for the interval.
  ASSERT_TRUE(f_.NewStore()->TriggerAddressLookupForAllDomains());
  auto next = Claim();
  EXPECT_EQ(next->domain().run_number, 1);
  // The number is 1 again, so the claim has to clear the dead run's 25 rows; otherwise they would
  // be committed together with the 3 new ones.
  EXPECT_EQ(Rows(1), 0);
  WriteRows(*next, 3);
  ASSERT_TRUE(next->UpdateMSDomainsInfo(false));
  EXPECT_EQ(Rows(1), 3);
  EXPECT_EQ(f_.Number(u"SELECT COUNT(DISTINCT MailboxKey) FROM MsAddresses"), 3);
}

TEST_P(AddressTables, TraitFiveOfTheHostInstanceDecidesWhetherThisServerRefreshes) {
  auto store = f_.NewStore();
  EXPECT_TRUE(store->IsAddressRefreshAllowed());  // no instance row
  ASSERT_TRUE(f_.Exec(u"INSERT INTO ServerInstance (ServiceName, MachineName, HostInstanceId) VALUES "
                      u"('MailStore01', 'HOST01', 7)"));
  EXPECT_TRUE(store->IsAddressRefreshAllowed());  // no trait
  // The trait belongs to object 7, the host instance id of the row above. Spaces and letter case
  // in the value do not matter: ' No ' refuses.
  ASSERT_TRUE(f_.Exec(u"INSERT INTO MervoTraits (PlugInId, TraitId, PrimaryObjectId, Value) VALUES (1, 5, 7, ' No ')"));
  EXPECT_FALSE(store->IsAddressRefreshAllowed());
  ASSERT_TRUE(f_.Exec(u"UPDATE MervoTraits SET Value = '1'"));
  EXPECT_TRUE(store->IsAddressRefreshAllowed());
}

// KindName supplies the test name's suffix for each database kind.
INSTANTIATE_TEST_SUITE_P(Kinds, AddressTables, ::testing::Values(DbmsType::kSqlite, DbmsType::kPostgreSql), KindName);

TEST(AddressLookupBatch, StatementTextAndParameters) {
  mailstore::AddressLookupBatch batch;
  const std::uint8_t unid[] = {1};
  // Each row becomes an INSERT of its own within one text. An empty identifier is written as the
  // word null and takes no parameter.
  batch.Add(4, 2, 0, u"A", u"a", u"a@x", u"S", u"L", unid);
  batch.Add(4, 2, 1, u"B", u"b", u"b@x", u"S", u"L", {});
  const std::u16string insert =
      u"INSERT INTO MsAddresses (MailStoreDomainId, SequenceNumber, Type, DisplayName, MailboxKey, "
      u"MailboxSMTPAddress, ServerName, MailboxLocation, Unid) VALUES (?,?,?,?,?,?,?,?,";
  EXPECT_EQ(batch.text(), u"SET NOCOUNT ON; " + insert + u"?); " + insert + u"null); ");
  batch.Close();
  EXPECT_EQ(batch.text(), u"SET NOCOUNT ON; " + insert + u"?); " + insert + u"null);  SELECT SCOPE_IDENTITY(); SET NOCOUNT OFF");
  // Nine placeholders for the first row and eight for the second, whose identifier is null.
  EXPECT_EQ(database::CountPlaceholders(batch.text()), 17u);
}

}  // namespace
}  // namespace mailstore_test
