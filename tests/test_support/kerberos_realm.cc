/*
 * Builds a private realm in a temporary folder: Start writes the configuration, creates the
 * database with kdb5_util, runs krb5kdc as a child and waits until its TCP port answers.
 * AddPrincipal then works on the database through kadmin.local, so it needs a Start that
 * succeeded. The steps share the paths fixed in the constructor, and a failing step leaves its
 * reason in error_.
 */
#include "test_support/kerberos_realm.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "test_support/postgres_cluster.h"

namespace test_support {

KerberosRealm::KerberosRealm(std::string realm) : realm_(std::move(realm)) {
  char pattern[] = "/tmp/quillet-krb5-XXXXXX";
  // mkdtemp replaces the X's in place, hence the writable array. On failure folder_ stays empty,
  // which makes Start refuse and the destructor remove nothing.
  if (::mkdtemp(pattern) != nullptr) folder_ = pattern;
  krb5_config_ = folder_ + "/krb5.conf";
  kdc_profile_ = folder_ + "/kdc.conf";
  log_ = folder_ + "/setup.log";
}

KerberosRealm::~KerberosRealm() {
  // The KDC must end before its database and log are removed. The destructor of kdc_ would stop it
  // as well, but only after this body has run.
  kdc_.Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// A shell assignment in front of a command holds for that command alone, so this prefix is
// repeated before each tool, also after &&.
std::string KerberosRealm::Tools() const {
  return "KRB5_CONFIG=" + ShellQuote(krb5_config_) + " KRB5_KDC_PROFILE=" + ShellQuote(kdc_profile_) + " ";
}

bool KerberosRealm::Start() {
  if (folder_.empty()) {
    error_ = "no temporary folder";
    return false;
  }
  port_ = FreeLoopbackPort();
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  {
    // The inner block closes the streams, and so flushes the files, before kdb5_util reads them.
    std::ofstream conf(krb5_config_);
    conf << "[libdefaults]\n  default_realm = " << realm_
         << "\n  dns_lookup_kdc = false\n  dns_lookup_realm = false\n  rdns = false\n"
            "  dns_canonicalize_hostname = false\n  udp_preference_limit = 1\n"
            "[realms]\n  " << realm_ << " = {\n    kdc = " << address << "\n  }\n";
    std::ofstream kdc(kdc_profile_);
    kdc << "[kdcdefaults]\n  kdc_listen = " << address << "\n  kdc_tcp_listen = " << address << "\n[realms]\n  "
        << realm_ << " = {\n    database_name = " << folder_ << "/principal\n    key_stash_file = " << folder_
        << "/stash\n    acl_file = " << folder_ << "/kadm5.acl\n"
        << "    supported_enctypes = aes256-cts-hmac-sha1-96:normal\n  }\n[logging]\n  kdc = FILE:" << folder_
        << "/kdc.log\n";
    std::ofstream acl(folder_ + "/kadm5.acl");
    if (!conf || !kdc || !acl) {
      error_ = "cannot write the realm's configuration";
      return false;
    }
  }
  // A random master password: the realm lives only as long as the test.
  if (!RunLogged(Tools() + "kdb5_util -r " + realm_ + " create -s -P \"$(head -c 24 /dev/urandom | base64)\"", log_,
                 &error_)) {
    return false;
  }
  // With -n the KDC stays in the foreground, so the pid that DaemonProcess holds is the KDC itself
  // and not a parent that has already exited.
  if (!kdc_.Start({"krb5kdc", "-n", "-r", realm_},
                  {"KRB5_CONFIG=" + krb5_config_, "KRB5_KDC_PROFILE=" + kdc_profile_}, folder_ + "/krb5kdc.out")) {
    error_ = "cannot start krb5kdc";
    return false;
  }
  // Start of the child reports only the fork, so a krb5kdc that is not installed or exits early is
  // noticed here, when the wait runs out.
  if (!WaitForTcp(port_)) {
    error_ = "krb5kdc does not answer on " + address;
    return false;
  }
  return true;
}

bool KerberosRealm::AddPrincipal(const std::string& principal, const std::string& keytab) {
  // Each -q takes its whole query as one shell word. ktadd sets new random keys as it exports
  // them, so adding the same principal again makes an earlier keytab for it stale.
  return RunLogged(Tools() + "kadmin.local -r " + realm_ + " -q " + ShellQuote("addprinc -randkey " + principal) +
                       " && " + Tools() + "kadmin.local -r " + realm_ + " -q " +
                       ShellQuote("ktadd -k " + keytab + " " + principal),
                   log_, &error_);
}

std::vector<std::pair<std::string, std::string>> KerberosRealm::ClientEnvironment(
    const std::string& client_keytab) const {
  // KRB5_CLIENT_KTNAME lets GSSAPI fetch the first ticket from the keytab by itself, with no kinit
  // before it.
  return {{"KRB5_CONFIG", krb5_config_},
          {"KRB5_CLIENT_KTNAME", "FILE:" + client_keytab},
          {"KRB5CCNAME", "FILE:" + folder_ + "/client.ccache"}};
}

}  // namespace test_support
