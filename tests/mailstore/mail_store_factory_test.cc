// The factory's type lookup and cache, and the throttle the session start takes from the
// command line, on the embedded database.
#include "mailstore/mail_store_factory.h"

#include <gtest/gtest.h>

#include "mailstore/insert_throttle.h"
#include "mailstore/mail_store.h"
#include "mailstore/mailstore_test_support.h"

namespace mailstore_test {
namespace {

using mailstore::MailStoreType;

// Registers the exchange store and drops the remembered type before each test. The type cache and
// the insert throttle are process-wide, so a value left by another test would otherwise decide the
// outcome here.
class Factory : public ::testing::Test {
 protected:
  Factory() : f_(database::DbmsType::kSqlite) {
    exchange::RegisterExchangeMailStore();
    mailstore::ForgetMailStoreType();
  }
  // This body runs before f_ is destroyed, so the process state is reset while the environment
  // still points at a live database.
  ~Factory() override {
    mailstore::ForgetMailStoreType();
    mailstore::ResetInsertThrottle();
  }
  DatabaseFixture f_;
};

// Neither of the first two rows names a type the factory knows. The lookup therefore ends in
// kUnknown, which is not kept as an answer, and the third row can still be found later.
TEST_F(Factory, TheTypeIsLookedUpUntilKnownAndThenKept) {
  ASSERT_TRUE(f_.Exec(u"INSERT INTO ServerConfig (MailStoreType) VALUES ('AppKelv')"));
  ASSERT_TRUE(f_.Exec(u"INSERT INTO ServerConfig (MailStoreType) VALUES ('Pellin')"));
  EXPECT_TRUE(mailstore::CreateMailStore().IsEmpty());
  EXPECT_EQ(mailstore::CachedMailStoreType(), MailStoreType::kUnknown);
  EXPECT_TRUE(f_.log().Contains("MailStore::GetDBMailStoreType() - Failed to find mail store type."));
  EXPECT_TRUE(f_.log().Contains("Unknown mail store type"));

  // Still unknown, so the next request looks again and finds the type in any case.
  ASSERT_TRUE(f_.Exec(u"INSERT INTO ServerConfig (MailStoreType) VALUES ('EXCHANGE')"));
  mailstore::MailStoreHandle store = mailstore::CreateMailStore();
  ASSERT_FALSE(store.IsEmpty());
  EXPECT_NE(dynamic_cast<exchange::MailStoreExchange*>(store.get()), nullptr);
  // A count of 1 means the caller owns the object alone: the factory caches the type, not the
  // store.
  EXPECT_EQ(store.use_count(), 1);
  EXPECT_EQ(mailstore::CachedMailStoreType(), MailStoreType::kExchange);

  // Known once, never looked up again.
  ASSERT_TRUE(f_.Exec(u"DELETE FROM ServerConfig"));
  EXPECT_FALSE(mailstore::CreateMailStore().IsEmpty());

  // Recognised kinds without an implementation make no object.
  mailstore::ForgetMailStoreType();
  // The cached kExchange has to be forgotten first, or this row would not be read at all.
  ASSERT_TRUE(f_.Exec(u"INSERT INTO ServerConfig (MailStoreType) VALUES ('notes')"));
  EXPECT_TRUE(mailstore::CreateMailStore().IsEmpty());
  EXPECT_EQ(mailstore::CachedMailStoreType(), MailStoreType::kNotes);
}

// Each case passes objects and seconds as command line text, null meaning the option is absent. A
// bad or missing value gives a pause of 0, which is no throttling.
TEST_F(Factory, TheSessionStartTakesTheThrottleFromTheCommandLine) {
  struct Case {
    const char* objects;
    const char* seconds;
    std::int32_t pause_ms;
    const char* line;
  };
  const Case cases[] = {
      {nullptr, nullptr, 0, "MailStore::InitializeSession(..) - No throttling of MsAddresses inserts will occur."},
      {"0", "60", 0, "MailStore::InitializeSession(..) - Invalid MsAddresses objects to insert value=[0]."},
      {"5000", "60", 240, "MailStore::InitializeSession(..) - MsAddresses table inserts throttled to 5000 inserts per 60 seconds"},
      {"10", "1", 2000, "throttled to 10 inserts per 1 seconds"},
      {"10", "abc", 0,
       "MailStore::InitializeSession(..) - Invalid time period in seconds to insert MsAddresses objects value=[abc]."},
      {"10", nullptr, 0, "No throttling of MsAddresses inserts will occur."},
  };
  for (const Case& c : cases) {
    // The log grows across the cases and two of them expect the same "No throttling" text, so the
    // check is on one more occurrence, not on mere presence.
    const std::size_t before = f_.log().Count(c.line);
    // No mail store type in the database: no session, but the throttle is taken.
    EXPECT_FALSE(mailstore::MailStore::InitializeSession(c.objects, c.seconds));
    EXPECT_EQ(mailstore::InsertPause(), c.pause_ms) << (c.objects ? c.objects : "-") << " per "
                                                    << (c.seconds ? c.seconds : "-");
    EXPECT_EQ(f_.log().Count(c.line), before + 1) << c.line;
  }
  EXPECT_TRUE(mailstore::UninitializeSession());
  EXPECT_EQ(mailstore::InsertPause(), 0);
  EXPECT_EQ(mailstore::LastInsertBatchTick(), 0u);
}

// The pause equals seconds * 1000 * 20 / objects: 60 * 1000 * 20 / 5000 = 240 ms, and 1 * 1000 *
// 20 / 10 = 2000 ms. A zero on either side gives 0. One object per 2,000,000 seconds would be
// 40,000,000,000 ms, so the result stops at the largest 32-bit value.
TEST(InsertThrottle, PauseForObjectsPerPeriod) {
  EXPECT_EQ(mailstore::InsertPauseFor(5000, 60), 240);
  EXPECT_EQ(mailstore::InsertPauseFor(10, 1), 2000);
  EXPECT_EQ(mailstore::InsertPauseFor(0, 60), 0);
  EXPECT_EQ(mailstore::InsertPauseFor(10, 0), 0);
  EXPECT_EQ(mailstore::InsertPauseFor(1, 2'000'000), 2'147'483'647);
}

}  // namespace
}  // namespace mailstore_test
