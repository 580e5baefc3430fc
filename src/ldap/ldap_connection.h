// The connection primitives of directory access on OpenLDAP's client library: the
// address of the directory, opening a connection, setting up TLS on it, the configured
// bind, and the bounds on what the directory may send. LdapConnection owns one session
// handle and unbinds it when it goes. A connection is used by one thread at a time.
#pragma once

#include <ldap.h>

#include <memory>
#include <string>
#include <string_view>

#include "ldap/directory_settings.h"

namespace directory {

struct LdapUnbinder {
  void operator()(LDAP* connection) const;
};
using LdapConnection = std::unique_ptr<LDAP, LdapUnbinder>;

// The URI list for ldap_initialize: each host of `domain` (separated by blanks; a host
// may carry ":port", which overrides `port`) as ldap://host:port. TLS is never asked of
// the URI: StartTlsOnConnection sets it up on the open connection, as ldaps:// would,
// so that a server that refuses TLS can be told from one that cannot be reached. With
// the External method `domain` is the path of the directory's local socket (ldapi://).
// An empty domain gives an empty text: the client library's configured default.
std::string DirectoryUri(std::string_view domain, int port, BindMethod method);

// ldap_initialize on the URI (the library's default for an empty one), protocol 3, no
// referral chasing. Null with the library's result in `error` when it fails. The first
// call makes the process ignore SIGPIPE (unless it handles it already): the library
// writes to a socket the directory closed as to any other.
LDAP* OpenDirectoryConnection(const std::string& uri, int& error);

// Opens the transport (TCP or the local socket) if it is not open yet; an LDAP result.
int ConnectTransport(LDAP* connection);
// Whether TLS is up on the connection.
bool TlsInForce(LDAP* connection);
// The TLS handshake on the open connection, before any LDAP message; an LDAP result.
// A server that refuses TLS, or whose certificate is not trusted, fails it.
int StartTlsOnConnection(LDAP* connection);

// Binds with the configured method; an LDAP result. The simple bind is refused
// (LDAP_CONFIDENTIALITY_REQUIRED, with a log line) on a connection without TLS, and
// without credentials (LDAP_INAPPROPRIATE_AUTH).
int BindConnection(LDAP* connection, const ConnectionOptions& options);

// The bound of one incoming message on the connection's socket; false when the socket
// cannot be reached.
bool LimitIncomingMessages(LDAP* connection, const ConnectionOptions& options);

// The session's last result code (0 when there is no session).
int LastResultOf(LDAP* connection);

}  // namespace directory
