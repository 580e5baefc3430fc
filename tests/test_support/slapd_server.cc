/*
 * Sets up and runs a private slapd in a folder made under /tmp. Start writes the configuration as
 * LDIF, imports it offline with slapadd, loads the entries until that has succeeded once, then
 * launches the daemon; when its listeners answer, ldapmodify adds the root entry's attributes over
 * the local socket. The paths fixed in the constructor are shared by all these steps. The shell
 * commands and the daemon are given the same log, which LoggedCount searches, and a failed command
 * can leave its reason in error_.
 */
#include "test_support/slapd_server.h"

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "test_support/postgres_cluster.h"

namespace test_support {
namespace {

constexpr const char* kSchemaDir = "/etc/ldap/schema";
constexpr const char* kModuleDir = "/usr/lib/ldap";

// In an ldapi URL the socket path stands where a host name would, so a bare slash would end it:
// /tmp/a/ldapi becomes %2Ftmp%2Fa%2Fldapi. Other characters pass unchanged, which suits the plain
// names mkdtemp makes.
std::string PercentEncodedPath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return out;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

// mkdtemp replaces the X characters in place, so the pattern has to be a writable array. When it
// fails, folder_ stays empty and the derived paths would start at the file system's root; Start
// and the destructor test folder_ for this reason.
SlapdServer::SlapdServer(SlapdOptions options) : options_(std::move(options)) {
  char pattern[] = "/tmp/quillet-slapd-XXXXXX";
  if (::mkdtemp(pattern) != nullptr) folder_ = pattern;
  config_dir_ = folder_ + "/config";
  data_dir_ = folder_ + "/data";
  log_ = folder_ + "/slapd.log";
  socket_path_ = folder_ + "/ldapi";
  ca_file_ = folder_ + "/ca.pem";
}

// The daemon is stopped before its folder goes, so that it does not lose its database and socket
// while running. The error_code overload keeps a failed removal from throwing out of the
// destructor.
SlapdServer::~SlapdServer() {
  process_.Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::string SlapdServer::LdapiUri() const { return "ldapi://" + PercentEncodedPath(socket_path_); }

std::string SlapdServer::SuffixLdif(const std::string& suffix) {
  const auto equals = suffix.find('=');
  const auto comma = suffix.find(',');
  // For "dc=demo,dc=example" the equals sign is at 2 and the comma at 7, so 4 characters are
  // taken: "demo". A suffix of one component has no comma and gives the rest of the text. The
  // value serves both o, which organization requires, and dc, which dcObject requires.
  const std::string first = suffix.substr(equals + 1, comma == std::string::npos ? std::string::npos : comma - equals - 1);
  return "dn: " + suffix + "\nobjectClass: organization\nobjectClass: dcObject\no: " + first + "\ndc: " + first +
         "\n\n";
}

// Makes a test authority, then a server key and request, then the certificate signed by that
// authority; the && chain ends at the first command that fails. The keys are left without a
// passphrase because slapd has nobody to ask for one at start.
bool SlapdServer::MakeCertificates() {
  const std::string f = ShellQuote(folder_);
  const std::string ext = folder_ + "/server.ext";
  if (!WriteText(ext, "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")) return false;
  const std::string curve = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  return RunLogged("cd " + f + " && openssl req -x509" + curve +
                       " -keyout ca.key -out ca.pem -days 3 -subj '/CN=Quillet Test CA'"
                       " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
                       " && openssl req" + curve + " -keyout server.key -out server.csr -subj '/CN=localhost'"
                       " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                       " -out server.pem -days 3 -extfile server.ext",
                   log_, &error_);
}

// The order of the records matters: slapadd takes them from top to bottom, so a parent precedes
// its children, back_mdb is loaded before the mdb database is declared, and the core schema comes
// before the one built on it. An empty line ends each record.
bool SlapdServer::WriteConfig() {
  std::string config =
      "dn: cn=config\nobjectClass: olcGlobal\ncn: config\nolcPidFile: " + folder_ + "/slapd.pid\n";
  if (options_.tls) {
    config += "olcTLSCACertificateFile: " + ca_file_ + "\nolcTLSCertificateFile: " + folder_ +
              "/server.pem\nolcTLSCertificateKeyFile: " + folder_ + "/server.key\n";
  }
  if (!options_.keytab.empty()) {
    config += "olcSaslHost: " + options_.sasl_host + "\n";
    if (!options_.sasl_realm.empty()) config += "olcSaslRealm: " + options_.sasl_realm + "\n";
  }
  config += "\ndn: cn=module{0},cn=config\nobjectClass: olcModuleList\ncn: module{0}\nolcModulePath: " +
            std::string(kModuleDir) + "\nolcModuleLoad: back_mdb\n\n";
  config += "dn: cn=schema,cn=config\nobjectClass: olcSchemaConfig\ncn: schema\n\n";
  config += "include: file://" + std::string(kSchemaDir) + "/core.ldif\n\n";
  config += "include: file://" + std::string(QUILLET_SOURCE_DIR) + "/packaging/ldap/quillet.ldif\n\n";
  config +=
      "dn: olcDatabase={-1}frontend,cn=config\nobjectClass: olcDatabaseConfig\nobjectClass: olcFrontendConfig\n"
      "olcDatabase: {-1}frontend\nolcSizeLimit: unlimited\nolcAccess: {0}to * by * read\n\n";
  // This identity is what SASL EXTERNAL gives a local socket client with uid 0 and gid 0, so
  // AddRootEntry can change cn=config only when the calling process runs as root.
  config +=
      "dn: olcDatabase={0}config,cn=config\nobjectClass: olcDatabaseConfig\nolcDatabase: {0}config\n"
      "olcAccess: {0}to * by dn.exact=gidNumber=0+uidNumber=0,cn=peercred,cn=external,cn=auth manage by * none\n\n";
  // The access rule lets everybody read and nobody write; Add still works because the same root
  // identity is this database's olcRootDN, which access rules do not bind. olcDbNoSync trades
  // durability for speed, and the map may grow to 4 GiB.
  config += "dn: olcDatabase={1}mdb,cn=config\nobjectClass: olcDatabaseConfig\nobjectClass: olcMdbConfig\n"
            "olcDatabase: {1}mdb\nolcDbDirectory: " + data_dir_ + "\nolcSuffix: " + options_.suffix +
            "\nolcRootDN: gidNumber=0+uidNumber=0,cn=peercred,cn=external,cn=auth\n"
            "olcDbMaxSize: 4294967296\nolcDbNoSync: TRUE\nolcSizeLimit: unlimited\n"
            "olcAccess: {0}to * by * read\n\n";
  std::string root = "dn:\n";
  if (!options_.default_naming_context.empty()) root += "defaultNamingContext: " + options_.default_naming_context + "\n";
  if (!options_.configuration_naming_context.empty()) {
    root += "configurationNamingContext: " + options_.configuration_naming_context + "\n";
  }
  return WriteText(folder_ + "/config.ldif", config) && WriteText(folder_ + "/rootdse.ldif", root);
}

bool SlapdServer::AddRootEntry() {
  const std::string change = "dn: cn=config\nchangetype: modify\nadd: olcRootDSE\nolcRootDSE: " + folder_ +
                             "/rootdse.ldif\n";
  return WriteText(folder_ + "/rootdse-change.ldif", change) &&
         RunLogged("ldapmodify -Q -Y EXTERNAL -H " + ShellQuote(LdapiUri()) + " -f " +
                       ShellQuote(folder_ + "/rootdse-change.ldif"),
                   log_, &error_);
}

bool SlapdServer::Start(const std::string& ldif) {
  if (process_.running()) return true;
  if (folder_.empty()) {
    error_ = "no temporary folder";
    return false;
  }
  // Runs again on the next Start if an earlier one failed before the load was complete. After
  // that, config.ldif and the certificates are reused, so clients that trust ca.pem can still
  // connect after a restart.
  if (!loaded_) {
    std::error_code ignored;
    std::filesystem::create_directories(data_dir_, ignored);
    if (options_.tls && !MakeCertificates()) return false;
    if (!WriteConfig()) {
      error_ = "cannot write the configuration";
      return false;
    }
  }
  // The configuration is made afresh for every start: the root entry's attributes can
  // only be added once the schema is loaded, so they are added to the running server.
  std::error_code ignored;
  std::filesystem::remove_all(config_dir_, ignored);
  std::filesystem::create_directories(config_dir_, ignored);
  if (!RunLogged("slapadd -n0 -F " + ShellQuote(config_dir_) + " -l " + ShellQuote(folder_ + "/config.ldif"), log_,
                 &error_)) {
    return false;
  }
  if (!loaded_) {
    std::string data = ldif;
    // The test is textual: only a line spelled exactly like options_.suffix counts as the suffix
    // entry. A missing one is put in front, since its children need their parent to exist first.
    if (data.find("dn: " + options_.suffix + "\n") == std::string::npos) data = SuffixLdif(options_.suffix) + data;
    if (!WriteText(folder_ + "/data.ldif", data) ||
        !RunLogged("slapadd -q -n1 -F " + ShellQuote(config_dir_) + " -l " + ShellQuote(folder_ + "/data.ldif"),
                   log_, &error_)) {
      return false;
    }
    // Set only after slapadd succeeded. From here on the database is kept and the `ldif` of a
    // later Start is ignored.
    loaded_ = true;
  }

  std::vector<std::string> environment;
  if (!options_.keytab.empty()) environment.push_back("KRB5_KTNAME=FILE:" + options_.keytab);
  if (!options_.krb5_config.empty()) environment.push_back("KRB5_CONFIG=" + options_.krb5_config);
  // A port found free can be taken by another process before slapd binds it, hence several
  // attempts. The first keeps the ports of an earlier start, so a restarted server is found at the
  // same address; each further attempt picks new ones.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Clears a socket file left by an earlier run, for example one ended by Kill, so that the wait
    // below sees this run's socket.
    std::filesystem::remove(socket_path_, ignored);
    if (port_ == 0 || attempt > 0) port_ = FreeLoopbackPort();
    if (options_.tls && (tls_port_ == 0 || attempt > 0)) tls_port_ = FreeLoopbackPort();
    std::string urls = "ldap://127.0.0.1:" + std::to_string(port_) + "/ " + LdapiUri();
    if (options_.tls) urls += " ldaps://127.0.0.1:" + std::to_string(tls_port_) + "/";
    // Debug level 256 writes one line per operation to the log (see LoggedCount).
    if (!process_.Start({"slapd", "-d", "256", "-F", config_dir_, "-h", urls}, environment, log_)) continue;
    if (WaitForUnixSocket(socket_path_) && WaitForTcp(port_) && (!options_.tls || WaitForTcp(tls_port_))) {
      return AddRootEntry();
    }
    process_.Stop();
  }
  error_ = "slapd did not start (see " + log_ + ")";
  return false;
}

bool SlapdServer::Stop() { return process_.Stop(); }

std::size_t SlapdServer::LoggedCount(const std::string& text) const {
  std::ifstream in(log_, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t count = 0;
  // Searching on from the next character counts overlapping matches too: "aa" occurs twice in
  // "aaa".
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

bool SlapdServer::Kill() { return process_.Kill(); }

bool SlapdServer::Add(const std::string& ldif) {
  const std::string path = folder_ + "/add.ldif";
  // With -a a record without a changetype is an addition, while one that names a changetype is
  // carried out as written.
  return WriteText(path, ldif) &&
         RunLogged("ldapmodify -a -Q -Y EXTERNAL -H " + ShellQuote(LdapiUri()) + " -f " + ShellQuote(path), log_, &error_);
}

std::string ObjectLdif(const std::string& dn, const std::vector<std::pair<std::string, std::string>>& attributes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto line = [](const std::string& name, const std::string& value) {
    // A leading blank, colon or "<" has a meaning of its own after the attribute name in LDIF, and
    // a trailing blank is easily lost. Such values, empty ones and those with line breaks, zero
    // bytes or non-ASCII bytes take the base64 form.
    bool plain = !value.empty() && value.front() != ' ' && value.front() != ':' && value.front() != '<' &&
                 value.back() != ' ';
    for (unsigned char c : value) plain = plain && c != 0 && c != '\n' && c != '\r' && c < 0x80;
    if (plain) return name + ": " + value + "\n";
    std::string encoded;
    for (std::size_t i = 0; i < value.size(); i += 3) {
      // Three bytes fill 24 bits, read out as four groups of 6; absent bytes count as zero and
      // their places become "=". The two bytes C3 A9 give 0xC3A900, groups 48, 58 and 36, and so
      // "w6k=".
      std::uint32_t chunk = static_cast<unsigned char>(value[i]) << 16;
      if (i + 1 < value.size()) chunk |= static_cast<unsigned char>(value[i + 1]) << 8;
      if (i + 2 < value.size()) chunk |= static_cast<unsigned char>(value[i + 2]);
      encoded += kAlphabet[(chunk >> 18) & 63];
      encoded += kAlphabet[(chunk >> 12) & 63];
      encoded += i + 1 < value.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
      encoded += i + 2 < value.size() ? kAlphabet[chunk & 63] : '=';
    }
    return name + ":: " + encoded + "\n";
  };
  const auto equals = dn.find('=');
  const auto comma = dn.find(',');
  const std::string rdn_name = dn.substr(0, equals);
  const std::string rdn_value = dn.substr(equals + 1, comma == std::string::npos ? std::string::npos : comma - equals - 1);
  std::string out = "dn: " + dn + "\nobjectClass: quilletDirectoryObject\n" + line("cn", rdn_value);
  // An entry must also hold the attribute that names it: "OU=Sales,DC=x" gives both cn and OU the
  // value Sales. For a cn name the line above already did so, and a second one would be a
  // duplicate value.
  if (rdn_name != "cn" && rdn_name != "CN") out += line(rdn_name, rdn_value);
  for (const auto& [name, value] : attributes) {
    if (!value.empty()) out += line(name, value);
  }
  return out + "\n";
}

}  // namespace test_support
