// Shared pieces of the directory tests: the real log writer, a fake clock and the
// settings of a connection to a test slapd.
#pragma once

#include <gtest/gtest.h>
#include <ldap.h>

#include <string>

#include "database/db_test_support.h"
#include "ldap/directory_settings.h"
#include "test_support/fake_clock.h"
#include "test_support/slapd_server.h"
#include "test_support/temp_registry.h"

namespace ldap_test {

// Settings for the External bind over the server's local socket.
inline directory::DirectorySettings LocalSettings(const test_support::SlapdServer& server) {
  directory::DirectorySettings settings;
  settings.domain = server.socket_path();
  settings.connection.method = directory::BindMethod::kExternal;
  return settings;
}

// Settings for an anonymous bind over TCP to "host:port". The test certificate names
// 127.0.0.1 (the client library checks "localhost" as the machine's own name).
inline directory::DirectorySettings TcpSettings(int port, bool ssl, const std::string& host = "127.0.0.1") {
  directory::DirectorySettings settings;
  settings.domain = host + ":" + std::to_string(port);
  settings.ssl = ssl;
  settings.port = ssl ? directory::kSslPort : directory::kPlainPort;
  settings.connection.method = directory::BindMethod::kAnonymous;
  return settings;
}

// The identity the directory sees on a bound connection ("dn:..."), or "(failed)".
inline std::string WhoAmI(LDAP* connection) {
  berval* id = nullptr;
  if (ldap_whoami_s(connection, &id, nullptr, nullptr) != LDAP_SUCCESS || id == nullptr) return "(failed)";
  std::string text(id->bv_val, id->bv_len);
  ber_bvfree(id);
  return text;
}

// A log at level 6 and a clock of the test's own.
class LoggedTest : public ::testing::Test {
 protected:
  test_support::TempRegistry registry_;
  dbtest::LogFile log_;
  test_support::FakeClock clock_;
};

}  // namespace ldap_test
