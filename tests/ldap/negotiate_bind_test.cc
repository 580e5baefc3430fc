// "Bind as the service's own account": SASL GSSAPI with the service's Kerberos key from
// its keytab, against a KDC of a realm made for the test and a slapd that accepts GSSAPI.
#include <ldap.h>
#include <stdlib.h>

#include "ldap/directory_access.h"
#include "ldap/ldap_item.h"
#include "ldap_test_support.h"
#include "test_support/kerberos_realm.h"

namespace {

class NegotiateBindTest : public ldap_test::LoggedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(realm_.Start()) << realm_.error();
    const std::string service_keytab = realm_.folder() + "/ldap.keytab";
    const std::string client_keytab = realm_.folder() + "/quillet.keytab";
    ASSERT_TRUE(realm_.AddPrincipal("ldap/localhost", service_keytab)) << realm_.error();
    ASSERT_TRUE(realm_.AddPrincipal("quillet-svc", client_keytab)) << realm_.error();
    for (const auto& [name, value] : realm_.ClientEnvironment(client_keytab)) ::setenv(name.c_str(), value.c_str(), 1);
    // The service principal is named after the host as written, not as the resolver
    // canonicalises it.
    ::setenv("LDAPSASL_NOCANON", "on", 1);

    test_support::SlapdOptions options;
    options.keytab = service_keytab;
    options.krb5_config = realm_.krb5_config();
    options.sasl_realm = realm_.realm();
    server_ = std::make_unique<test_support::SlapdServer>(options);
    ASSERT_TRUE(server_->Start()) << server_->error();
  }

  directory::DirectorySettings Settings() const {
    auto settings = ldap_test::TcpSettings(server_->port(), false, "localhost");
    settings.connection.method = directory::BindMethod::kNegotiate;
    return settings;
  }


  test_support::KerberosRealm realm_;
  std::unique_ptr<test_support::SlapdServer> server_;
};

TEST_F(NegotiateBindTest, BindsAsTheServiceAccountThroughKerberos) {
  directory::DirectoryAccess access(Settings(), true, clock_);
  directory::LdapConnection connection;
  ASSERT_TRUE(access.BindDirectory(connection));
  EXPECT_EQ(ldap_test::WhoAmI(connection.get()), "dn:uid=quillet-svc,cn=quillet.test,cn=gssapi,cn=auth");
  std::string base;
  EXPECT_TRUE(access.GetLDAPBaseDN(connection.get(), base));
  EXPECT_EQ(base, "dc=demo,dc=example");

  directory::LDAPItem item(access.cache());
  ASSERT_TRUE(item.Open());
  EXPECT_EQ(ldap_test::WhoAmI(item.connection()), "dn:uid=quillet-svc,cn=quillet.test,cn=gssapi,cn=auth");

  // Without a key for the service the bind fails and says so.
  ::setenv("KRB5_CLIENT_KTNAME", (realm_.folder() + "/missing.keytab").c_str(), 1);
  ::setenv("KRB5CCNAME", ("FILE:" + realm_.folder() + "/other.ccache").c_str(), 1);
  directory::DirectoryAccess without_key(Settings(), false, clock_);
  EXPECT_FALSE(without_key.BindDirectory(connection));
  EXPECT_TRUE(log_.Contains("LDAP: Bind failed, error = 0x"));
}

}  // namespace
