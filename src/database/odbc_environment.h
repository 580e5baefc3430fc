// The process's one ODBC environment, made on first use with the driver manager's
// connection pooling asked for, so that closing a connection hands its server session
// back to the driver manager instead of ending it. Any thread.
#pragma once

#include <memory>

#include "platform/odbc/odbc.h"

namespace database {

// Null only when the driver manager cannot make an environment at all.
std::shared_ptr<quillet::odbc::Environment> OdbcEnvironment();

}  // namespace database
