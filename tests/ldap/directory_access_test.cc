// The supervisor's directory operations against a real slapd — binding a fresh
// connection, the base name of the refresh's search, the mailbox store lookup — and
// paged searches over more entries than a page holds, which end cleanly at the last page
// and fail, not end, when the directory goes away.
#include <ldap.h>

#include <set>

#include "ldap/directory_access.h"
#include "ldap/ldap_values.h"
#include "ldap/paged_search.h"
#include "ldap_test_support.h"

namespace {

using directory::DirectoryAccess;
using directory::PagedSearch;

constexpr char kStoreDn[] = "cn=Store 1,cn=Configuration,dc=demo,dc=example";

// Two stores under one container. The second has no legacyExchangeDN, which makes it an entry that
// the directory finds but LoadHomeMDB cannot use.
std::string Stores() {
  return test_support::ObjectLdif("cn=Configuration,dc=demo,dc=example", {}) +
         test_support::ObjectLdif(kStoreDn, {{"distinguishedName", kStoreDn},
                                             {"legacyExchangeDN", "/o=Demo/ou=Site/cn=Servers/cn=MAIL01/cn=Store 1"}}) +
         test_support::ObjectLdif("cn=Unnamed Store,cn=Configuration,dc=demo,dc=example",
                                  {{"distinguishedName", "cn=Unnamed Store,cn=Configuration,dc=demo,dc=example"}});
}

// The container comes first, since its children need it. Each person has exactly one mail value
// and the stores have none, so the filter (mail=*) matches exactly `count` entries.
std::string People(int count) {
  std::string ldif = test_support::ObjectLdif("ou=People,dc=demo,dc=example", {});
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ldif += test_support::ObjectLdif("cn=user" + n + ",ou=People,dc=demo,dc=example",
                                     {{"displayName", "User " + n}, {"mail", "user" + n + "@demo.example"}});
  }
  return ldif;
}

class DirectoryAccessTest : public ldap_test::LoggedTest {
 protected:
  // 2500 people do not fit in two pages of 999, so a paged search needs a third, partly filled
  // one.
  void SetUp() override { ASSERT_TRUE(server_.Start(Stores() + People(2500))) << server_.error(); }

  std::unique_ptr<DirectoryAccess> Access(directory::DirectorySettings settings, bool with_cache = true) {
    return std::make_unique<DirectoryAccess>(std::move(settings), with_cache, clock_);
  }

  test_support::SlapdServer server_;
};

// The two names read from the root entry differ only in letter case, which tells the sources
// apart. The configured case also sets forest_root, to show that a configured name wins over it.
TEST_F(DirectoryAccessTest, BaseNameIsConfiguredOrReadFromTheRootEntry) {
  struct Case {
    const char* name;
    std::string configured;
    bool forest_root;
    std::string expected;
  } cases[] = {
      {"domain naming context", "", false, "dc=demo,dc=example"},
      {"forest root", "", true, "DC=demo,DC=example"},
      {"configured", "ou=People,dc=demo,dc=example", true, "ou=People,dc=demo,dc=example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = ldap_test::LocalSettings(server_);
    settings.base_dn = c.configured;
    settings.forest_root = c.forest_root;
    auto access = Access(settings);
    directory::LdapConnection connection;
    ASSERT_TRUE(access->BindDirectory(connection));
    std::string base;
    EXPECT_TRUE(access->GetLDAPBaseDN(connection.get(), base));
    EXPECT_EQ(base, c.expected);
  }
  // A configured name needs no connection; without one nothing can be read.
  auto settings = ldap_test::LocalSettings(server_);
  std::string base;
  // With no configured name the root entry has to be read, which a null connection cannot do; the
  // same call succeeds once base_dn is set.
  EXPECT_FALSE(Access(settings)->GetLDAPBaseDN(nullptr, base));
  settings.base_dn = "ou=People,dc=demo,dc=example";
  EXPECT_TRUE(Access(settings)->GetLDAPBaseDN(nullptr, base));
}

// Removes one source and cuts the other short. Without forest_root there is no value left, so the
// call fails with an empty name; with it, a configuration naming context that has no comma is
// taken whole.
TEST_F(DirectoryAccessTest, ARootEntryWithoutTheNamingContextGivesNoBaseName) {
  test_support::SlapdOptions options;
  options.default_naming_context.clear();
  options.configuration_naming_context = "Configuration-without-a-comma";
  test_support::SlapdServer bare(options);
  ASSERT_TRUE(bare.Start()) << bare.error();
  for (bool forest_root : {false, true}) {
    auto settings = ldap_test::LocalSettings(bare);
    settings.forest_root = forest_root;
    auto access = Access(settings);
    directory::LdapConnection connection;
    ASSERT_TRUE(access->BindDirectory(connection));
    std::string base;
    EXPECT_EQ(access->GetLDAPBaseDN(connection.get(), base), forest_root);
    EXPECT_EQ(base, forest_root ? "Configuration-without-a-comma" : "");
  }
  // Counted over both passes, although only the first of them reports failure to its caller.
  EXPECT_EQ(log_.Count("LDAP: No base DN value was found"), 2u);
}

TEST_F(DirectoryAccessTest, BindFailuresAreLoggedWithTheirEvents) {
  auto settings = ldap_test::LocalSettings(server_);
  // A socket path where nothing exists, so the server cannot be reached. The logged 0xffffffff is
  // -1, LDAP_SERVER_DOWN.
  settings.domain = server_.folder() + "/no-such-socket";
  directory::LdapConnection connection;
  EXPECT_FALSE(Access(settings)->BindDirectory(connection));
  EXPECT_EQ(connection, nullptr);
  EXPECT_TRUE(log_.Contains("LDAP: Bind failed, error = 0xffffffff"));

  auto simple = ldap_test::TcpSettings(server_.port(), false);
  // Here the server is reachable, but a simple bind has no name or password to offer. The logged
  // 0x30 is 48, LDAP_INAPPROPRIATE_AUTH.
  simple.connection.method = directory::BindMethod::kSimple;  // no credentials
  EXPECT_FALSE(Access(simple)->BindDirectory(connection));
  EXPECT_TRUE(log_.Contains("LDAP: Bind failed, error = 0x00000030"));
}

TEST_F(DirectoryAccessTest, LoadHomeMdbReadsTheStoreThroughTheCache) {
  auto access = Access(ldap_test::LocalSettings(server_));
  auto store = access->LoadHomeMDB(u"cn=Store 1,cn=Configuration,dc=demo,dc=example");
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->legacy_dn, u"/o=Demo/ou=Site/cn=Servers/cn=MAIL01/cn=Store 1");
  EXPECT_EQ(store->distinguished_name.empty(), false);
  // After a successful lookup the connection goes back to the cache, idle and ready for the next
  // one.
  EXPECT_EQ(access->cache()->idle_count(), 1u);

  // The entry exists but lacks the legacy name, and the caller gets the same empty result as for
  // an entry that does not exist.
  EXPECT_FALSE(access->LoadHomeMDB(u"cn=Unnamed Store,cn=Configuration,dc=demo,dc=example").has_value());
  EXPECT_FALSE(access->LoadHomeMDB(u"cn=Gone,cn=Configuration,dc=demo,dc=example").has_value());
  // 32 is LDAP_NO_SUCH_OBJECT, the answer for a name that is not in the directory.
  EXPECT_TRUE(log_.Contains("SCS::LoadHomeMDB - ldap_search_st failed with 32, 32."));
  EXPECT_EQ(access->cache()->idle_count(), 0u);  // the failed search's connection was not kept

  // LoadHomeMDB takes its connection from the cache, so an access built without one finds nothing,
  // whatever the name.
  EXPECT_FALSE(Access(ldap_test::LocalSettings(server_), false)->LoadHomeMDB(u"anything").has_value());
}

TEST_F(DirectoryAccessTest, APagedSearchReadsEveryEntryOnceAndEndsAtTheLastPage) {
  auto access = Access(ldap_test::LocalSettings(server_));
  directory::LdapConnection connection;
  ASSERT_TRUE(access->BindDirectory(connection));
  PagedSearch search(connection.get(), "dc=demo,dc=example", LDAP_SCOPE_SUBTREE, "(mail=*)", {"mail"}, 10, 999);
  std::set<std::string> seen;
  std::vector<PagedSearch::Page> pages;
  for (;;) {
    pages.push_back(search.NextPage([&](LDAPMessage* entry) {
      directory::AttributeValues mail(connection.get(), entry, "mail");
      // ASSERT inside the lambda leaves only the callback for this entry; the search goes on with
      // the next one.
      ASSERT_EQ(mail.size(), 1u);
      // insert reports false for an address seen before, so an entry delivered on two pages fails
      // here.
      EXPECT_TRUE(seen.insert(mail.Narrow(0, 1024)).second);
    }));
    // Stops on a failed page as well as on the last one, so an error cannot keep the loop running.
    if (pages.back() != PagedSearch::Page::kMore) break;
  }
  // 999 + 999 + 502 = 2500: two full pages with more to come, then the rest.
  EXPECT_EQ(pages, (std::vector<PagedSearch::Page>{PagedSearch::Page::kMore, PagedSearch::Page::kMore,
                                                   PagedSearch::Page::kLast}));
  EXPECT_EQ(seen.size(), 2500u);
  EXPECT_EQ(search.result(), LDAP_SUCCESS);
}

TEST_F(DirectoryAccessTest, ADirectoryThatGoesAwayFailsThePageInsteadOfEndingIt) {
  auto access = Access(ldap_test::LocalSettings(server_));
  directory::LdapConnection connection;
  ASSERT_TRUE(access->BindDirectory(connection));
  PagedSearch search(connection.get(), "dc=demo,dc=example", LDAP_SCOPE_SUBTREE, "(mail=*)", {"mail"}, 10, 999);
  int entries = 0;
  EXPECT_EQ(search.NextPage([&](LDAPMessage*) { ++entries; }), PagedSearch::Page::kMore);
  EXPECT_EQ(entries, 999);
  // Killed between pages, while the search still has 1501 entries to fetch.
  ASSERT_TRUE(server_.Kill());
  EXPECT_EQ(search.NextPage([&](LDAPMessage*) { ++entries; }), PagedSearch::Page::kFailed);
  EXPECT_NE(search.result(), LDAP_SUCCESS);
  // The failure lasts: asking again does not turn into kLast, which a caller would take for a
  // complete result.
  EXPECT_EQ(search.NextPage([&](LDAPMessage*) { ++entries; }), PagedSearch::Page::kFailed);
}

TEST_F(DirectoryAccessTest, AValueBeyondTheBoundIsNotCopied) {
  auto access = Access(ldap_test::LocalSettings(server_));
  directory::LdapConnection connection;
  ASSERT_TRUE(access->BindDirectory(connection));
  LDAPMessage* raw = nullptr;
  ASSERT_EQ(ldap_search_ext_s(connection.get(), "cn=user7,ou=People,dc=demo,dc=example", LDAP_SCOPE_BASE,
                              "(objectClass=*)", nullptr, 0, nullptr, nullptr, nullptr, 0, &raw),
            LDAP_SUCCESS);
  // Takes ownership of the result so that it is freed at the end of the test. The entry used below
  // is part of this message, so the message has to outlive the reading of its values.
  directory::MessagePtr message(raw);
  directory::AttributeValues mail(connection.get(), ldap_first_entry(connection.get(), raw), "mail");
  EXPECT_EQ(mail.Wide(0, 19), u"user7@demo.example");
  EXPECT_THROW(mail.Wide(0, 17), directory::ValueTooLong);
  EXPECT_THROW(mail.Narrow(0, 17), directory::ValueTooLong);
}

}  // namespace
