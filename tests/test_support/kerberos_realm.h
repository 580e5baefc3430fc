// A throw-away Kerberos realm for tests: a KDC database made with kdb5_util in a
// temporary folder, principals with random keys exported to keytabs there, and krb5kdc
// in the foreground on a free loopback port. Nothing outside the folder is read or
// written: the KDC and the tools find their configuration through KRB5_CONFIG and
// KRB5_KDC_PROFILE given to them alone. ClientEnvironment names what a client process
// needs to take its credentials from a keytab. One thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "test_support/daemon_process.h"

namespace test_support {

class KerberosRealm {
 public:
  explicit KerberosRealm(std::string realm = "QUILLET.TEST");
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  // Creates the realm and starts the KDC; false with error().
  bool Start();
  // A principal with a random key, written to `keytab` (a path in folder()).
  bool AddPrincipal(const std::string& principal, const std::string& keytab);

  const std::string& realm() const { return realm_; }
  const std::string& krb5_config() const { return krb5_config_; }
  const std::string& folder() const { return folder_; }
  int port() const { return port_; }
  const std::string& error() const { return error_; }

  // NAME=value pairs for a client whose credentials come from `client_keytab`, with a
  // credential cache of its own in the folder.
  std::vector<std::pair<std::string, std::string>> ClientEnvironment(const std::string& client_keytab) const;

 private:
  std::string Tools() const;

  std::string realm_;
  std::string folder_, krb5_config_, kdc_profile_, log_;
  int port_ = 0;
  DaemonProcess kdc_;
  std::string error_;
};

}  // namespace test_support
