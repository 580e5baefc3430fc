#include "database/sql_error_class.h"

#include <string_view>

namespace database {
namespace {

constexpr int kAnyNative = -1;

struct ErrorRule {
  std::string_view sql_state;
  int native_error;            // kAnyNative: every one
  std::string_view message;    // empty: every one; else a part of the driver's message
  ErrorClass error_class;
};

// The SQLite driver reports every engine error as HY000 with the engine's result code
// (5 busy, 6 locked, 1 generic, 19 constraint, 3 permission, 8 read-only, 23 not
// authorised) as native error.
constexpr ErrorRule kErrorRules[] = {
    // Time-outs.
    {"HYT00", kAnyNative, {}, ErrorClass::kTimeout},      // SQL Server, ODBC: query time-out expired
    {"57033", kAnyNative, {}, ErrorClass::kTimeout},      // DB2: deadlock or lock time-out
    {"57014", kAnyNative, {}, ErrorClass::kTimeout},      // PostgreSQL: statement cancelled (statement_timeout)
    {"55P03", kAnyNative, {}, ErrorClass::kTimeout},      // PostgreSQL: lock not available (lock_timeout)
    {"HY000", 5, {}, ErrorClass::kTimeout},               // SQLite: busy
    {"HY000", 6, {}, ErrorClass::kTimeout},               // SQLite: locked
    // Deadlocks.
    {"40001", kAnyNative, {}, ErrorClass::kDeadlock},     // SQL Server (1205), PostgreSQL serialization failure
    {"40P01", kAnyNative, {}, ErrorClass::kDeadlock},     // PostgreSQL: deadlock detected
    // Permission denied.
    {"42000", 229, {}, ErrorClass::kPermissionDenied},    // SQL Server: object permission
    {"42000", 230, {}, ErrorClass::kPermissionDenied},    // SQL Server: column permission
    {"42000", 262, {}, ErrorClass::kPermissionDenied},    // SQL Server: statement permission
    {"42501", kAnyNative, {}, ErrorClass::kPermissionDenied},  // PostgreSQL, DB2
    {"HY000", 3, {}, ErrorClass::kPermissionDenied},      // SQLite: access permission denied
    {"HY000", 8, {}, ErrorClass::kPermissionDenied},      // SQLite: read-only database
    {"HY000", 23, {}, ErrorClass::kPermissionDenied},     // SQLite: not authorised
    // No such table.
    {"42S02", kAnyNative, {}, ErrorClass::kNoTable},      // SQL Server (208), ODBC
    {"42P01", kAnyNative, {}, ErrorClass::kNoTable},      // PostgreSQL: undefined table
    {"42704", kAnyNative, {}, ErrorClass::kNoTable},      // DB2: undefined name
    {"HY000", 1, "no such table", ErrorClass::kNoTable},  // SQLite
    // Duplicate key.
    {"23000", 2627, {}, ErrorClass::kDuplicate},          // SQL Server: unique constraint
    {"23000", 2601, {}, ErrorClass::kDuplicate},          // SQL Server: unique index
    {"23505", kAnyNative, {}, ErrorClass::kDuplicate},    // PostgreSQL, DB2
    {"HY000", 19, "UNIQUE constraint failed", ErrorClass::kDuplicate},  // SQLite
    {"HY000", 19, "PRIMARY KEY must be unique", ErrorClass::kDuplicate},
};

}  // namespace

ErrorClass ClassifyDiagnostic(const odbc::Diagnostic& diagnostic) {
  for (const ErrorRule& rule : kErrorRules) {
    if (diagnostic.sql_state != rule.sql_state) continue;
    if (rule.native_error != kAnyNative && rule.native_error != diagnostic.native_error) continue;
    if (!rule.message.empty() && diagnostic.message.find(rule.message) == std::string::npos) continue;
    return rule.error_class;
  }
  return ErrorClass::kOther;
}

ErrorClass ClassifyDiagnostics(std::span<const odbc::Diagnostic> diagnostics) {
  for (const odbc::Diagnostic& d : diagnostics) {
    const ErrorClass c = ClassifyDiagnostic(d);
    if (c != ErrorClass::kOther) return c;
  }
  return ErrorClass::kOther;
}

bool IsRetryable(std::span<const odbc::Diagnostic> diagnostics, bool own_connection) {
  for (const odbc::Diagnostic& d : diagnostics) {
    const ErrorClass c = ClassifyDiagnostic(d);
    if (c == ErrorClass::kTimeout) return true;
    if (c == ErrorClass::kDeadlock && own_connection) return true;
  }
  return false;
}

std::uint32_t HResultOf(ErrorClass error_class) {
  switch (error_class) {
    case ErrorClass::kPermissionDenied:
      return 0x80040E09u;
    case ErrorClass::kNoTable:
      return 0x80040E37u;
    case ErrorClass::kDuplicate:
      return 0x80040E2Fu;
    case ErrorClass::kTimeout:
      return 0x80040E31u;
    case ErrorClass::kDeadlock:
    case ErrorClass::kOther:
      return 0x80040E14u;
  }
  return 0x80040E14u;
}

}  // namespace database
