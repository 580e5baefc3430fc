// Editing single entries of an ADO-form connection string ("Key=value;Key=value")
// without disturbing the rest: the provider, the database, the server and the failover
// partner. Keys match without regard to case and keep their own spelling. Every function
// returns a new string and leaves its input as it was. Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tsql {

// Receives a finished level-1 line when an input is refused.
using LogFunction = void (*)(int level, std::u16string_view line);

std::u16string SetProviderName(std::u16string_view connection, std::u16string_view provider,
                               LogFunction log = nullptr);
std::u16string SetMasterDbName(std::u16string_view connection, LogFunction log = nullptr);
// A positive port is written after the name as ",port"; a ",port" inside the name is used
// when the port argument is not positive.
std::u16string SetServerName(std::u16string_view connection, std::u16string_view server, int port,
                             LogFunction log = nullptr);
std::u16string SetFailoverServerName(std::u16string_view connection, std::u16string_view partner, int port,
                                     LogFunction log = nullptr);

// Lower-cases the way the connection-string functions compare keys (one unit for one).
std::u16string ToLowerCopy(std::u16string_view text);

}  // namespace tsql

// Finds the server ("data source", else "server") and the failover partner, each with a
// port when one follows a ","; names come out in lower case. True when both were found.
bool ParseServerAndPartner(std::u16string_view connection, std::u16string& server, int& server_port,
                           std::u16string& partner, int& partner_port);
