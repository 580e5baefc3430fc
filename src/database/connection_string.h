// Editing single entries of an ADO-form connection string ("Key=value;Key=value")
// without disturbing the rest: the provider, the database, the server and the failover
// partner. Keys match without regard to ASCII case and keep their own spelling. Every
// function returns a new string and leaves its input as it was; the string may carry a
// password, so the new one is a secret text and no other copy of it is made. Stateless
// and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/log_level.h"
#include "common/secret_text.h"

namespace tsql {

// Receives a finished line (at kLogLevelError) when an input is refused.
using LogFunction = void (*)(int level, std::u16string_view line);

vex::SecretText16 SetProviderName(std::u16string_view connection, std::u16string_view provider,
                                  LogFunction log = nullptr);
vex::SecretText16 SetMasterDbName(std::u16string_view connection, LogFunction log = nullptr);
// A positive port is written after the name as ",port"; a ",port" inside the name is used
// when the port argument is not positive.
vex::SecretText16 SetServerName(std::u16string_view connection, std::u16string_view server, int port,
                                LogFunction log = nullptr);
vex::SecretText16 SetFailoverServerName(std::u16string_view connection, std::u16string_view partner, int port,
                                        LogFunction log = nullptr);

// Lower-cases a server name the way server names compare: the ASCII and the Latin-1
// capitals (one unit for one).
std::u16string ToLowerCopy(std::u16string_view text);

}  // namespace tsql

// Finds the server ("data source", else "server") and the failover partner, each with a
// port when one follows a ","; names come out in lower case (ToLowerCopy). No other value
// is copied. True when both were found.
bool ParseServerAndPartner(std::u16string_view connection, std::u16string& server, int& server_port,
                           std::u16string& partner, int& partner_port);
