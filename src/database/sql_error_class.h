// What a driver's diagnostic record means to the record layer: whether the statement may
// be tried again (a time-out always; a deadlock only on a record's own connection, since
// on a caller's connection the caller's transaction is lost), and which OLE DB result the
// error is reported with. One table names every state of every driver. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "platform/odbc/odbc.h"

namespace database {

enum class ErrorClass { kOther, kTimeout, kDeadlock, kPermissionDenied, kNoTable, kDuplicate };

ErrorClass ClassifyDiagnostic(const odbc::Diagnostic& diagnostic);
// The class of the first record that has one other than kOther.
ErrorClass ClassifyDiagnostics(std::span<const odbc::Diagnostic> diagnostics);

// True when some record allows another attempt.
bool IsRetryable(std::span<const odbc::Diagnostic> diagnostics, bool own_connection);

// The OLE DB result the data-access layer raised for the class: 0x80040E09 permission
// denied, 0x80040E37 no such table, 0x80040E2F duplicate, 0x80040E31 time-out,
// 0x80040E14 any other error.
std::uint32_t HResultOf(ErrorClass error_class);

}  // namespace database
