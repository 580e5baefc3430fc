// A throw-away directory for tests and benchmarks: slapd with the service's directory
// schema (packaging/ldap/quillet.ldif), its own cn=config and database in a temporary
// folder, listening on free loopback ports (plain LDAP, and with TLS on ldaps:// with a
// certificate made for the test) and on a local socket of its own, so it neither needs
// nor touches a system slapd. Entries given to Start are loaded offline before it
// starts; the root entry carries the naming contexts of the options. With a Kerberos
// keytab it accepts SASL GSSAPI binds. Anyone may read; root over the local socket
// (SASL EXTERNAL) manages. One thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "test_support/daemon_process.h"

namespace test_support {

struct SlapdOptions {
  std::string suffix = "dc=demo,dc=example";
  // The root entry's naming contexts; an empty one is left out.
  std::string default_naming_context = "dc=demo,dc=example";
  std::string configuration_naming_context = "CN=Configuration,DC=demo,DC=example";
  bool tls = false;
  // GSSAPI: the keytab with the ldap/<sasl_host> key, and the Kerberos configuration.
  std::string keytab;
  std::string krb5_config;
  std::string sasl_host = "localhost";
  std::string sasl_realm;
};

class SlapdServer {
 public:
  explicit SlapdServer(SlapdOptions options = {});
  ~SlapdServer();
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;

  // Loads `ldif` (the suffix entry is made when `ldif` lacks it) on the first start, then
  // starts slapd; a later Start after Stop keeps the database. False with error().
  bool Start(const std::string& ldif = {});
  bool Stop();
  // Ends slapd at once (SIGKILL), as a directory that goes away in mid-answer.
  bool Kill();
  // Adds entries to, or changes (LDIF change records), the running directory, as root
  // over the local socket.
  bool Add(const std::string& ldif);
  // How often `text` occurs in slapd's log, which has a line for each operation (for
  // a search: `SRCH base="..." scope=...`).
  std::size_t LoggedCount(const std::string& text) const;

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  const std::string& socket_path() const { return socket_path_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::string& folder() const { return folder_; }
  const std::string& error() const { return error_; }
  const SlapdOptions& options() const { return options_; }

  // The suffix entry of `suffix` ("dc=x,..." with organization and dcObject).
  static std::string SuffixLdif(const std::string& suffix);

 private:
  bool MakeCertificates();
  bool WriteConfig();
  bool AddRootEntry();
  std::string LdapiUri() const;

  SlapdOptions options_;
  std::string folder_, config_dir_, data_dir_, log_, socket_path_, ca_file_;
  int port_ = 0, tls_port_ = 0;
  bool loaded_ = false;
  DaemonProcess process_;
  std::string error_;
};

// One entry of the service's schema (quilletDirectoryObject) as LDIF: "cn" from the DN's
// first component, then each attribute with a value (several values: repeated names);
// values LDIF cannot carry plainly are written in base64.
std::string ObjectLdif(const std::string& dn, const std::vector<std::pair<std::string, std::string>>& attributes);

}  // namespace test_support
