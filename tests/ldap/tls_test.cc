// SSL against a slapd with a TLS listener and a certificate made for the test: TLS in
// force where the server speaks it, and where it refuses, the fallback to plain LDAP that
// then holds for every later connection — except for the simple bind, whose password
// never leaves without TLS.
#include <ldap.h>
#include <stdlib.h>

#include "ldap/directory_access.h"
#include "ldap/ldap_item.h"
#include "ldap/stored_credentials.h"
#include "ldap_test_support.h"
#include "test_support/run_tool.h"

namespace {

using directory::DirectoryAccess;
using directory::LDAPCache;
using directory::LDAPItem;

// One slapd serves the whole suite through the static server_, while the registry, log and clock
// come anew for each test from LoggedTest. Counts of log lines thus start afresh in a test, but
// the directory's entries are shared.
class TlsTest : public ldap_test::LoggedTest {
 protected:
  // Runs once, before the first test. The server is started before the environment is set, since
  // ca_file() is asked of it; "demand" makes the handshake fail when the certificate does not
  // check out, so a test that finds TLS in place has also seen the certificate accepted.
  static void SetUpTestSuite() {
    test_support::SlapdOptions options;
    options.tls = true;
    server_ = new test_support::SlapdServer(options);
    ASSERT_TRUE(server_->Start(test_support::SlapdServer::SuffixLdif("dc=demo,dc=example") +
                               "dn: cn=binder,dc=demo,dc=example\nobjectClass: person\ncn: binder\nsn: Binder\n"
                               "userPassword: binder-secret\n\n"))
        << server_->error();
    // The client library reads its trusted authorities once, at its first use.
    ::setenv("LDAPTLS_CACERT", server_->ca_file().c_str(), 1);
    ::setenv("LDAPTLS_REQCERT", "demand", 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static std::unique_ptr<LDAPCache> Cache(const directory::DirectorySettings& s, vex::Clock& clock) {
    return std::make_unique<LDAPCache>(s.domain, s.port, s.ssl, s.base_dn, s.forest_root, s.connection, clock);
  }
  // Builds settings whose DN and password match the entry that SetUpTestSuite loads; change one
  // side alone and the binds over TLS fail. With `ssl` false the same credentials go with settings
  // that ask for no TLS, a case the bind has to refuse.
  static directory::DirectorySettings Simple(int port, bool ssl) {
    auto settings = ldap_test::TcpSettings(port, ssl);
    settings.connection.method = directory::BindMethod::kSimple;
    auto credentials = std::make_shared<directory::BindCredentials>();
    credentials->dn.Assign("cn=binder,dc=demo,dc=example");
    credentials->password.Assign("binder-secret");
    settings.connection.credentials = credentials;
    return settings;
  }

  static test_support::SlapdServer* server_;
};

test_support::SlapdServer* TlsTest::server_ = nullptr;

TEST_F(TlsTest, AServerThatSpeaksTlsKeepsSslOn) {
  auto cache = Cache(ldap_test::TcpSettings(server_->tls_port(), true), clock_);
  LDAPItem item(cache.get());
  ASSERT_TRUE(item.Open());
  EXPECT_NE(ldap_tls_inplace(item.connection()), 0);
  EXPECT_TRUE(cache->ssl());

  DirectoryAccess access(ldap_test::TcpSettings(server_->tls_port(), true), false, clock_);
  directory::LdapConnection connection;
  ASSERT_TRUE(access.BindDirectory(connection));
  EXPECT_NE(ldap_tls_inplace(connection.get()), 0);
  EXPECT_TRUE(access.ssl());
  // Both fallback messages looked for in the next test, the cache's and DirectoryAccess's, contain
  // "SSL is not", so one search covers both routes.
  EXPECT_FALSE(log_.Contains("SSL is not"));
}

TEST_F(TlsTest, SslRefusedFallsBackToPlainLdapForGood) {
  auto cache = Cache(ldap_test::TcpSettings(server_->port(), true), clock_);
  // Both items live in one scope so that `first` still holds its connection when `second` opens.
  // Otherwise the cache would hand out the idle one and no second connection would be made.
  LDAPItem first(cache.get()), second(cache.get());
  ASSERT_TRUE(first.Open());
  EXPECT_EQ(ldap_tls_inplace(first.connection()), 0);
  EXPECT_FALSE(cache->ssl());
  // TcpSettings started the cache at kSslPort, so finding kPlainPort here shows that the port
  // changed together with the flag.
  EXPECT_EQ(cache->port(), directory::kPlainPort);
  ASSERT_TRUE(second.Open());  // a new connection: plain at once
  EXPECT_EQ(log_.Count("LDAP: SSL is not enabled - unable to use SSL"), 1u);

  DirectoryAccess access(ldap_test::TcpSettings(server_->port(), true), false, clock_);
  directory::LdapConnection connection;
  ASSERT_TRUE(access.BindDirectory(connection));
  EXPECT_FALSE(access.ssl());
  EXPECT_EQ(access.port(), directory::kPlainPort);
  // Bound a second time on purpose: the message below must still count one, which shows that the
  // fallback was remembered and not gone through again.
  ASSERT_TRUE(access.BindDirectory(connection));
  EXPECT_EQ(log_.Count("LDAP: SSL is not in force on the connection - continuing without SSL"), 1u);
}

TEST_F(TlsTest, TheSimpleBindSendsItsPasswordOverTlsOnly) {
  {
    auto cache = Cache(Simple(server_->tls_port(), true), clock_);
    LDAPItem item(cache.get());
    ASSERT_TRUE(item.Open());
    EXPECT_EQ(ldap_test::WhoAmI(item.connection()), "dn:cn=binder,dc=demo,dc=example");
  }
  {
    DirectoryAccess access(Simple(server_->tls_port(), true), false, clock_);
    directory::LdapConnection connection;
    ASSERT_TRUE(access.BindDirectory(connection));
    EXPECT_EQ(ldap_test::WhoAmI(connection.get()), "dn:cn=binder,dc=demo,dc=example");
  }
  // No TLS configured, or TLS refused: no bind, and SSL stays asked for.
  for (bool ssl : {false, true}) {
    SCOPED_TRACE(ssl);
    auto cache = Cache(Simple(server_->port(), ssl), clock_);
    LDAPItem item(cache.get());
    EXPECT_FALSE(item.Open());
    // The anonymous bind above turned ssl() off; here it keeps the value it was given, so the
    // refusal has not become a fallback.
    EXPECT_EQ(cache->ssl(), ssl);
    DirectoryAccess access(Simple(server_->port(), ssl), false, clock_);
    directory::LdapConnection connection;
    EXPECT_FALSE(access.BindDirectory(connection));
    EXPECT_EQ(access.ssl(), ssl);
  }
  EXPECT_TRUE(log_.Contains("LDAP: ldap_bind_s error = 0x0000000d"));
  EXPECT_TRUE(log_.Contains("The simple bind is only made over TLS"));
}

TEST_F(TlsTest, SettingsAndTheStoredSimpleBindCredentialsComeFromTheHives) {
  // Written before the tool runs, because the tool is given the same registry folder and
  // FromRegistry then reads what both have left there.
  test_support::TempRegistry::WriteFile(
      registry_.machine_hive(),
      dbtest::MachineHive("") + "\r\n[HKEY_LOCAL_MACHINE\\Software\\Tovarin\\Quillet Enterprise Server\\Agents]\r\n" +
          dbtest::Text("LDAPDomain", "127.0.0.1:" + std::to_string(server_->tls_port())) + dbtest::Dword("LDAPssl", 1) +
          dbtest::Text("LDAPBindMethod", "simple") + dbtest::Dword("LDAPSearch", 1) + dbtest::Dword("LDAPTimeout", 30) +
          dbtest::Dword("LDAPMaxValueBytes", 100) + dbtest::Dword("LDAPMaxHomeStores", 7));
  // The DN goes on the command line but the password does not; it is handed over as separate text,
  // and run.err is searched to see that the tool does not repeat it.
  const auto run = test_support::RunTool(QUILLET_DBAUTH_PATH, {"--directory", "--login", "cn=binder,dc=demo,dc=example"},
                                         "binder-secret\n", registry_.folder());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("binder-secret"), std::string::npos);

  auto access = DirectoryAccess::FromRegistry(clock_, directory::StoredCredentialDecoder());
  const directory::DirectorySettings& settings = access->settings();
  EXPECT_TRUE(settings.ssl);
  EXPECT_EQ(settings.port, directory::kSslPort);
  EXPECT_TRUE(settings.use_for_refresh);
  EXPECT_FALSE(settings.forest_root);
  EXPECT_EQ(settings.timeout_seconds, 30);
  EXPECT_EQ(settings.connection.max_value_bytes, 64u << 10);  // below the least: the default stays
  EXPECT_EQ(settings.max_home_stores, 7u);
  ASSERT_EQ(settings.connection.method, directory::BindMethod::kSimple);
  ASSERT_NE(settings.connection.credentials, nullptr);
  directory::LdapConnection connection;
  // Succeeds only if the decoder gave back the DN and password that the tool was given, as slapd
  // checks them against its own entry.
  ASSERT_TRUE(access->BindDirectory(connection));
  EXPECT_EQ(ldap_test::WhoAmI(connection.get()), "dn:cn=binder,dc=demo,dc=example");
  LDAPItem item(access->cache());
  ASSERT_TRUE(item.Open());
  EXPECT_EQ(ldap_test::WhoAmI(item.connection()), "dn:cn=binder,dc=demo,dc=example");

  // Without the Agents key there are only the defaults and no cache.
  test_support::TempRegistry::WriteFile(registry_.machine_hive(), dbtest::MachineHive(""));
  auto none = DirectoryAccess::FromRegistry(clock_, directory::StoredCredentialDecoder());
  // Callers must expect a null cache in this case. LDAPItem can still be built on it: its Open
  // then returns false, as the cache tests show.
  EXPECT_EQ(none->cache(), nullptr);
  EXPECT_FALSE(none->settings().use_for_refresh);
  EXPECT_EQ(none->settings().connection.method, directory::BindMethod::kNegotiate);
}

}  // namespace
