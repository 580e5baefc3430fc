// The cache of parked server sessions, on a fake clock, with real SQLite sessions.
#include "database/session_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "test_support/fake_clock.h"
#include "test_support/temp_registry.h"

namespace {

using database::SessionCache;
using namespace std::chrono_literals;

class SessionCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(environment_, nullptr); }
  // The ODBC connection string of a database file in the test's folder.
  std::string Key(const std::string& file) const { return "Driver={SQLite3};Database=" + folder_.folder() + "/" + file + ";"; }
  std::unique_ptr<odbc::Connection> Open(const std::string& key) {
    std::unique_ptr<odbc::Connection> connection;
    EXPECT_TRUE(environment_->Connect(key, 10, connection));
    return connection;
  }
  static bool Works(odbc::Connection& connection) {
    return static_cast<bool>(connection.ExecuteDirect("select 1"));
  }
  // The sessions parked, by what they hold of the environment.
  long Parked() const { return environment_.use_count() - 1; }

  test_support::TempRegistry folder_;
  std::shared_ptr<odbc::Environment> environment_ = odbc::Environment::Create(false);
  test_support::FakeClock clock_;
  SessionCache cache_{clock_};
};

// A session may lie idle 120 s and be handed out again; a moment longer and the next
// Take closes it, whatever string it was made with.
TEST_F(SessionCacheTest, SessionsIdleLongerThan120SecondsAreClosedNotHandedOut) {
  const std::string a = Key("a.sqlite3"), b = Key("b.sqlite3");
  auto session = Open(a);
  ASSERT_TRUE(session);
  const SQLHDBC handle = session->handle();
  ASSERT_TRUE(cache_.Put(a, environment_, session));
  EXPECT_EQ(session, nullptr);
  clock_.Advance(SessionCache::kIdleLimit);
  EXPECT_EQ(cache_.Take(b), nullptr);  // another string finds nothing
  session = cache_.Take(a);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->handle(), handle);
  EXPECT_TRUE(Works(*session));

  auto other = Open(b);
  ASSERT_TRUE(other);
  ASSERT_TRUE(cache_.Put(a, environment_, session));
  ASSERT_TRUE(cache_.Put(b, environment_, other));
  EXPECT_EQ(Parked(), 2);
  clock_.Advance(SessionCache::kIdleLimit + 1ms);
  EXPECT_EQ(cache_.Take(a), nullptr);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_EQ(Parked(), 0);
}

// At most 64 sessions lie parked; one more stays with its caller. Sessions past their
// idle time still count until a Take closes them.
TEST_F(SessionCacheTest, AtMost64SessionsLieParked) {
  const std::string key = Key("kelv.sqlite3");
  for (std::size_t i = 0; i < SessionCache::kMaxSessions; ++i) {
    auto session = Open(key);
    ASSERT_TRUE(session);
    ASSERT_TRUE(cache_.Put(key, environment_, session)) << i;
  }
  auto extra = Open(key);
  ASSERT_TRUE(extra);
  EXPECT_FALSE(cache_.Put(key, environment_, extra));
  ASSERT_NE(extra, nullptr);
  EXPECT_TRUE(Works(*extra));
  EXPECT_EQ(cache_.size(), 64u);

  auto taken = cache_.Take(key);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(cache_.Put(key, environment_, extra));
  EXPECT_FALSE(cache_.Put(key, environment_, taken));

  clock_.Advance(SessionCache::kIdleLimit + 1ms);
  EXPECT_FALSE(cache_.Put(key, environment_, taken));
  EXPECT_EQ(cache_.Take(Key("other.sqlite3")), nullptr);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_TRUE(cache_.Put(key, environment_, taken));
  EXPECT_EQ(Parked(), 1);
}

}  // namespace
