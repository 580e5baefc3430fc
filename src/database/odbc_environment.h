// The process's one ODBC environment, made on first use with the driver manager's
// connection pooling asked for. Such an environment marks its sessions as ones to keep:
// a connection item that lets its open session go parks it in the process's SessionCache
// (session_cache.h), where the next item with the same connection string takes it
// without a new connect; only the connects the cache cannot serve reach the driver
// manager. Any thread.
#pragma once

#include <memory>

#include "platform/odbc/odbc.h"

namespace database {

// Null only when the driver manager cannot make an environment at all.
std::shared_ptr<odbc::Environment> OdbcEnvironment();

}  // namespace database
