/*
 * Builds the one-line text that describes a database error and picks the driver diagnostic that
 * best explains it. ErrorReportText fills the message template, cuts the result to the limit and
 * then blanks control characters.
 */
#include "database/error_report.h"

#include <algorithm>

#include "common/text_format.h"
#include "database/sql_error_class.h"
#include "logging/message_text.h"

namespace database {

const char16_t* HResultMessage(std::uint32_t hresult) {
  switch (hresult) {
    case 0x80040E09u:
      return u"Permission denied.";
    case 0x80040E37u:
      return u"Table does not exist.";
    case 0x80040E2Fu:
      return u"Integrity violation.";
    case 0x80040E31u:
      return u"Timeout expired.";
    default:
      return u"Command contained one or more errors.";
  }
}

void BlankControlCharacters(std::u16string& text) {
  for (char16_t& c : text) {
    if (c < 0x20 || c == 0x7F) c = u' ';
  }
}

std::u16string ErrorReportText(std::u16string_view function, std::uint32_t hresult,
                               std::u16string_view source, std::u16string_view description,
                               std::u16string_view command) {
  const std::u16string format = vex::LoadMessageTextW(25000);
  // The formatter takes terminated strings, which a view does not promise, hence the copies.
  const std::u16string f(function), s(source), d(description), c(command);
  std::u16string text(kMaxErrorReport + 1, u'\0');
  const std::size_t n = vex::FormatTo(text.data(), text.size(), format.c_str(), f.c_str(), hresult,
                                      HResultMessage(hresult), s.c_str(), d.c_str(), c.c_str());
  // Must come before the blanking, which would turn the unused zero characters of the buffer into
  // trailing blanks.
  text.resize(std::min(n, kMaxErrorReport));
  BlankControlCharacters(text);
  return text;
}

const odbc::Diagnostic* LeadingDiagnostic(std::span<const odbc::Diagnostic> diagnostics) {
  for (const odbc::Diagnostic& d : diagnostics) {
    if (ClassifyDiagnostic(d) != ErrorClass::kOther) return &d;
  }
  // The pointer leads into the caller's diagnostics and is valid only as long as they are; it is
  // null when there are none.
  return diagnostics.empty() ? nullptr : &diagnostics.front();
}

}  // namespace database
