// The connection cache against a real slapd: reuse last-in first-out, ten minutes of
// idleness on the test's clock, the naming context kept for an hour, the forest root and
// a configured base name, a connection with an error never going back, and the item's
// single open.
#include <ldap.h>

#include <memory>

#include "ldap/ldap_cache.h"
#include "ldap/ldap_connection.h"
#include "ldap/ldap_item.h"
#include "ldap/ldap_values.h"
#include "ldap_test_support.h"
#include "test_support/postgres_cluster.h"

namespace {

using directory::LDAPCache;
using directory::LDAPItem;
using namespace std::chrono_literals;

class LdapCacheTest : public ldap_test::LoggedTest {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.error(); }

  std::unique_ptr<LDAPCache> MakeCache(const std::string& base_dn = {}, bool forest_root = false) {
    const auto settings = ldap_test::LocalSettings(server_);
    return std::make_unique<LDAPCache>(settings.domain, settings.port, false, base_dn, forest_root,
                                       settings.connection, clock_);
  }

  test_support::SlapdServer server_;
};

TEST_F(LdapCacheTest, HandsOutTheLastReturnedConnectionAndUnbindsIdleOnesAfterTenMinutes) {
  auto cache = MakeCache();
  LDAP* first = nullptr;
  LDAP* second = nullptr;
  {
    LDAPItem a(cache.get()), b(cache.get());
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    first = a.connection();
    second = b.connection();
    EXPECT_NE(first, second);
    EXPECT_EQ(a.base_dn(), "dc=demo,dc=example");
    EXPECT_EQ(b.base_dn(), "dc=demo,dc=example");
  }  // b goes back first, then a: a is at the back
  EXPECT_EQ(cache->idle_count(), 2u);
  {
    LDAPItem again(cache.get());
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(again.connection(), first);
    EXPECT_EQ(cache->idle_count(), 1u);
  }
  EXPECT_EQ(log_.Count("LDAP: Create"), 2u);

  // `second` went back at the start, `first` just now. 599 s later `second` is still
  // good; the next return finds it expired at the front once 600 s have passed.
  clock_.Advance(599s);
  {
    LDAPItem item(cache.get());
    ASSERT_TRUE(item.Open());
    EXPECT_EQ(item.connection(), first);
    clock_.Advance(1s);
  }
  EXPECT_EQ(cache->idle_count(), 2u);  // expiry at exactly 600 s is seen by the next borrower
  clock_.Advance(600s);
  {
    LDAPItem item(cache.get());
    ASSERT_TRUE(item.Open());  // both idle entries are too old: a new connection
    EXPECT_EQ(log_.Count("LDAP: Delete"), 2u);
    EXPECT_EQ(log_.Count("LDAP: Create"), 3u);
  }
  cache.reset();  // the destructor unbinds the idle one
  EXPECT_EQ(log_.Count("LDAP: Delete"), 3u);
}

TEST_F(LdapCacheTest, ReadsTheNamingContextAtMostOnceAnHour) {
  constexpr char kRootSearch[] = "SRCH base=\"\" scope=0";
  auto cache = MakeCache();
  {
    LDAPItem item(cache.get());
    ASSERT_TRUE(item.Open());
    EXPECT_EQ(item.base_dn(), "dc=demo,dc=example");
  }
  EXPECT_EQ(server_.LoggedCount(kRootSearch), 1u);
  LDAPItem held(cache.get());  // keeps the idle connection busy, so the next one is new
  ASSERT_TRUE(held.Open());
  clock_.Advance(3599s);
  {
    LDAPItem item(cache.get());
    ASSERT_TRUE(item.Open());
    EXPECT_EQ(item.base_dn(), "dc=demo,dc=example");
  }
  EXPECT_EQ(log_.Count("LDAP: Create"), 2u);
  EXPECT_EQ(server_.LoggedCount(kRootSearch), 1u);
  clock_.Advance(1s);
  LDAPItem item(cache.get());
  ASSERT_TRUE(item.Open());
  EXPECT_EQ(item.base_dn(), "dc=demo,dc=example");
  EXPECT_EQ(server_.LoggedCount(kRootSearch), 2u);
}

TEST_F(LdapCacheTest, TheForestRootIsTheConfigurationContextWithoutItsFirstComponent) {
  auto forest = MakeCache({}, true);
  LDAPItem item(forest.get());
  ASSERT_TRUE(item.Open());
  EXPECT_EQ(item.base_dn(), "DC=demo,DC=example");
  EXPECT_EQ(forest->GetLDAPBaseDN(item.connection()), "DC=demo,DC=example");
}

TEST_F(LdapCacheTest, AConfiguredBaseNameNeedsNoNamingContext) {
  test_support::SlapdOptions options;
  options.default_naming_context.clear();
  options.configuration_naming_context.clear();
  test_support::SlapdServer bare(options);
  ASSERT_TRUE(bare.Start()) << bare.error();
  const auto settings = ldap_test::LocalSettings(bare);

  LDAPCache configured(settings.domain, 389, false, "ou=Configured,dc=demo,dc=example", false, settings.connection,
                       clock_);
  {
    LDAPItem item(&configured);
    ASSERT_TRUE(item.Open());
    EXPECT_EQ(item.base_dn(), "ou=Configured,dc=demo,dc=example");
  }
  LDAPCache reading(settings.domain, 389, false, "", false, settings.connection, clock_);
  LDAPItem item(&reading);
  EXPECT_FALSE(item.Open());
  EXPECT_TRUE(log_.Contains("LDAP: ldap_get_values error = 0x"));
  EXPECT_EQ(reading.idle_count(), 0u);  // the connection without a base name was deleted
}

TEST_F(LdapCacheTest, AConnectionThatRecordedAnErrorIsDeletedAndAnItemOpensOnce) {
  auto cache = MakeCache();
  {
    LDAPItem item(cache.get());
    ASSERT_TRUE(item.Open());
    EXPECT_FALSE(item.Open());
    LDAPMessage* raw = nullptr;
    EXPECT_EQ(ldap_search_ext_s(item.connection(), "ou=Nowhere,dc=demo,dc=example", LDAP_SCOPE_BASE,
                                "(objectClass=*)", nullptr, 0, nullptr, nullptr, nullptr, 0, &raw),
              LDAP_NO_SUCH_OBJECT);
    directory::MessagePtr message(raw);
  }
  EXPECT_EQ(cache->idle_count(), 0u);
  EXPECT_EQ(log_.Count("LDAP: Delete"), 1u);
  {
    LDAPItem item(cache.get());
    ASSERT_TRUE(item.Open());
  }
  EXPECT_EQ(cache->idle_count(), 1u);
  EXPECT_EQ(log_.Count("LDAP: Create"), 2u);

  LDAPItem without_cache(nullptr);
  EXPECT_FALSE(without_cache.Open());
  EXPECT_EQ(without_cache.connection(), nullptr);
}

TEST_F(LdapCacheTest, ADirectoryThatCannotBeReachedGivesNoEntry) {
  directory::ConnectionOptions options;
  options.method = directory::BindMethod::kAnonymous;
  LDAPCache cache("localhost:" + std::to_string(test_support::FreeLoopbackPort()), 389, false, "", false, options,
                  clock_);
  LDAPItem item(&cache);
  EXPECT_FALSE(item.Open());
  EXPECT_TRUE(log_.Contains("LDAP: ldap_bind_s error = 0xffffffff"));
}

}  // namespace
