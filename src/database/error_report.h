// The error report of the database layer (the message text 25000): the function, the
// OLE DB result the driver's error maps to and its message, the source (the driver's
// DBMS name), the description (the driver's first message) and the command, at most
// 16383 characters, every character below a blank a blank. The connection pool and the
// record layer log it and record it with ConnectionPool::RecordError. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/odbc/odbc.h"

namespace database {

inline constexpr std::size_t kMaxErrorReport = 16383;

// The message of an OLE DB result as the data-access layer gave it.
const char16_t* HResultMessage(std::uint32_t hresult);

std::u16string ErrorReportText(std::u16string_view function, std::uint32_t hresult,
                               std::u16string_view source, std::u16string_view description,
                               std::u16string_view command);

// The diagnostic that explains a failure best: the first with a known class, else the first.
const odbc::Diagnostic* LeadingDiagnostic(std::span<const odbc::Diagnostic> diagnostics);

// Every character below a blank (and DEL) becomes a blank.
void BlankControlCharacters(std::u16string& text);

}  // namespace database
