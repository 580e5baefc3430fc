/*
 * Wraps the OpenLDAP calls that open, secure, bind and bound a connection. DirectoryUri makes the
 * text from which OpenDirectoryConnection creates a handle, without contacting the directory yet.
 * ConnectTransport then opens the socket, StartTlsOnConnection adds TLS and BindConnection
 * authenticates, in that order. Apart from the process-wide SIGPIPE setting no state is kept here;
 * the caller owns the handle.
 */
#include "ldap/ldap_connection.h"

#include <lber.h>
#include <sasl/sasl.h>

#include <signal.h>

#include <cctype>
#include <mutex>
#include <cstdio>

#include "logging/log_call.h"

namespace directory {
namespace {

// The SASL mechanisms here need no interaction: GSSAPI takes the process's Kerberos
// credentials, EXTERNAL the identity of the socket's peer. Every prompt is answered
// with its default (empty).
int NoInteraction(LDAP*, unsigned, void*, void* prompts) {
  for (auto* prompt = static_cast<sasl_interact_t*>(prompts); prompt != nullptr && prompt->id != SASL_CB_LIST_END;
       ++prompt) {
    prompt->result = prompt->defresult != nullptr ? prompt->defresult : "";
    prompt->len = prompt->defresult != nullptr ? static_cast<unsigned>(std::char_traits<char>::length(prompt->defresult)) : 0;
  }
  return LDAP_SUCCESS;
}

// The slashes of a socket path would otherwise end the host part of the URI: "/run/ldapi" becomes
// "%2Frun%2Fldapi". Taking each byte as unsigned keeps std::isalnum defined for bytes above 127.
std::string PercentEncoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address is put in brackets.
std::string HostAndPort(std::string_view host, int port) {
  const std::string default_port = ":" + std::to_string(port);
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    // With port 389, "[::1]:636" stays as it is and "[::1]" becomes "[::1]:389".
    if (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':') return std::string(host);
    return std::string(host) + default_port;
  }
  const auto colon = host.find(':');
  if (colon == std::string_view::npos) return std::string(host) + default_port;
  // A single colon separates host and port. Two or more mean a bare IPv6 address, so "fe80::1"
  // becomes "[fe80::1]:389"; such an address can carry its own port only in brackets.
  if (host.find(':', colon + 1) == std::string_view::npos) return std::string(host);
  return "[" + std::string(host) + "]" + default_port;
}

}  // namespace

void LdapUnbinder::operator()(LDAP* connection) const {
  // The null check matters because LDAPEntry's destructor calls this directly, even for an entry
  // that was never connected.
  if (connection != nullptr) ldap_unbind_ext_s(connection, nullptr, nullptr);
}

std::string DirectoryUri(std::string_view domain, int port, BindMethod method) {
  if (method == BindMethod::kExternal) return "ldapi://" + PercentEncoded(domain);
  std::string uri;
  std::size_t start = 0;
  while (start < domain.size()) {
    const std::size_t end = std::min(domain.find(' ', start), domain.size());
    if (end > start) {
      if (!uri.empty()) uri += ' ';
      uri += "ldap://" + HostAndPort(domain.substr(start, end - start), port);
    }
    start = end + 1;
  }
  return uri;
}

LDAP* OpenDirectoryConnection(const std::string& uri, int& error) {
  // The client library writes to its sockets without MSG_NOSIGNAL: a directory that went
  // away would end the process with SIGPIPE instead of failing the call with EPIPE.
  static std::once_flag ignore_broken_pipes;
  std::call_once(ignore_broken_pipes, [] {
    struct sigaction current {};
    // Only the default disposition is replaced, so a handler the process installed stays in place.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  });
  LDAP* connection = nullptr;
  error = ldap_initialize(&connection, uri.empty() ? nullptr : uri.c_str());
  if (error != LDAP_SUCCESS || connection == nullptr) {
    // Keeps a null handle from ever being reported together with a success code.
    if (error == LDAP_SUCCESS) error = LDAP_LOCAL_ERROR;
    return nullptr;
  }
  const int version = LDAP_VERSION3;
  // SASL binds and controls such as paged results exist only in protocol 3, so this is set before
  // the first request.
  ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(connection, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  return connection;
}

int ConnectTransport(LDAP* connection) { return ldap_connect(connection); }

bool TlsInForce(LDAP* connection) { return ldap_tls_inplace(connection) != 0; }

int StartTlsOnConnection(LDAP* connection) {
  if (TlsInForce(connection)) return LDAP_SUCCESS;
  // Starts the handshake at once, without a StartTLS request, so the port must speak TLS from the
  // first byte.
  return ldap_install_tls(connection);
}

int BindConnection(LDAP* connection, const ConnectionOptions& options) {
  switch (options.method) {
    case BindMethod::kNegotiate:
      return ldap_sasl_interactive_bind_s(connection, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                          NoInteraction, nullptr);
    case BindMethod::kExternal:
      return ldap_sasl_interactive_bind_s(connection, nullptr, "EXTERNAL", nullptr, nullptr, LDAP_SASL_QUIET,
                                          NoInteraction, nullptr);
    case BindMethod::kAnonymous: {
      // An empty password with no DN is how LDAP expresses an anonymous bind.
      berval none{0, nullptr};
      return ldap_sasl_bind_s(connection, nullptr, LDAP_SASL_SIMPLE, &none, nullptr, nullptr, nullptr);
    }
    case BindMethod::kSimple: {
      // An empty DN is refused because the directory would treat the bind as anonymous and could
      // report success.
      if (options.credentials == nullptr || options.credentials->dn.empty()) return LDAP_INAPPROPRIATE_AUTH;
      // The password must never cross the network in the clear.
      if (ConnectTransport(connection) != LDAP_SUCCESS || !TlsInForce(connection)) {
        vex::LogMessage(
            vex::kLogLevelWarning,
            "LDAP: The simple bind is only made over TLS; set LDAPssl or choose another LDAPBindMethod.");
        return LDAP_CONFIDENTIALITY_REQUIRED;
      }
      // berval has no const form; the cast only fits the password to the library's type.
      berval password{static_cast<ber_len_t>(options.credentials->password.size()),
                      const_cast<char*>(options.credentials->password.c_str())};
      return ldap_sasl_bind_s(connection, options.credentials->dn.c_str(), LDAP_SASL_SIMPLE, &password, nullptr,
                              nullptr, nullptr);
    }
  }
  return LDAP_PARAM_ERROR;
}

bool LimitIncomingMessages(LDAP* connection, const ConnectionOptions& options) {
  Sockbuf* socket = nullptr;
  if (ldap_get_option(connection, LDAP_OPT_SOCKBUF, &socket) != LDAP_OPT_SUCCESS || socket == nullptr) return false;
  ber_len_t limit = options.max_message_bytes;
  // The option takes a pointer to a ber_len_t, hence the local copy; 1 is the library's success
  // value here.
  return ber_sockbuf_ctrl(socket, LBER_SB_OPT_SET_MAX_INCOMING, &limit) == 1;
}

int LastResultOf(LDAP* connection) {
  if (connection == nullptr) return LDAP_SUCCESS;
  int result = LDAP_SUCCESS;
  // An unreadable code counts as an error, which makes LDAPItem delete the entry instead of
  // returning it.
  if (ldap_get_option(connection, LDAP_OPT_RESULT_CODE, &result) != LDAP_OPT_SUCCESS) return LDAP_OTHER;
  return result;
}

}  // namespace directory
